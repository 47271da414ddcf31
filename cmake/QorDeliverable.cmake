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
  if(NOT QOR_SANITIZE)
    target_link_options(${target} PRIVATE -Wl,-z,defs)
  endif()
endfunction()

# qor_deliverable(<name> KIND <1|3> ENTRY <function> SOURCES <files...> [LIBS <libs...>])
function(qor_deliverable name)
  cmake_parse_arguments(D "" "KIND;ENTRY;STAMP" "SOURCES;LIBS" ${ARGN})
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
  target_link_libraries(${name} PRIVATE qorsupport ${D_LIBS})
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND sh ${CMAKE_SOURCE_DIR}/cmake/check_module.sh $<TARGET_FILE:${name}>
    VERBATIM)
  set_property(GLOBAL APPEND PROPERTY QOR_DELIVERABLES ${name})
endfunction()
