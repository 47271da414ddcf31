# Deliverables are dlopen'ed modules that export only mcn_main and hkvercn1
# and carry no static constructors; the post-build check enforces both.

set(QOR_MODULE_DIR ${CMAKE_BINARY_DIR}/bin CACHE INTERNAL "where qor and the deliverables are built")
set(QOR_TEST_MODULE_DIR ${CMAKE_BINARY_DIR}/tests/modules CACHE INTERNAL "test-only modules")

# Flags every module shares, deliverable or test module.
function(qor_module_flags target)
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${target} PRIVATE
    -Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/module.map
    -Wl,-init,zdllentry)
  # Sanitized modules take the sanitizers' runtime from the program.
  if(NOT QOR_SANITIZE AND NOT QOR_FUZZ)
    target_link_options(${target} PRIVATE -Wl,-z,defs)
  endif()
endfunction()

# qor_objects(<name> SOURCES <files...> [LIBS <libs...>])
# A module's sources, compiled once with the deliverables' flags (position
# independent, hidden visibility), for the deliverable and for every test
# module, unit test and benchmark that reaches its internals. Linking the
# object library links all of its objects, as listing the sources did.
function(qor_objects name)
  cmake_parse_arguments(O "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} OBJECT ${O_SOURCES})
  set_target_properties(${name} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC qorsupport ${O_LIBS})
endfunction()

# qor_deliverable(<name> KIND <1|3> ENTRY <function> OBJECTS <object library> [LIBS <libs...>])
# The module itself compiles only its entry and image records; its code
# comes from the object library.
function(qor_deliverable name)
  cmake_parse_arguments(D "" "KIND;ENTRY;STAMP;OBJECTS" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${D_SOURCES} ${CMAKE_SOURCE_DIR}/support/module_entry.cpp)
  qor_module_flags(${name})
  set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${QOR_MODULE_DIR})
  if(NOT D_STAMP)
    set(D_STAMP 0)
  endif()
  target_compile_definitions(${name} PRIVATE
    QOR_MODULE_NAME="${name}"
    QOR_MODULE_KIND=${D_KIND}
    QOR_MODULE_ENTRY=${D_ENTRY}
    QOR_MODULE_STAMP=${D_STAMP}ull
    QOR_RELEASE="${PROJECT_VERSION}")
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${name} PRIVATE ${D_OBJECTS} qorsupport ${D_LIBS})
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND sh ${CMAKE_SOURCE_DIR}/cmake/check_module.sh $<TARGET_FILE:${name}>
    VERBATIM)
  set_property(GLOBAL APPEND PROPERTY QOR_DELIVERABLES ${name})
endfunction()
