# libzip is not linked into the programs: the zip extension opens it by its
# SONAME when it is first loaded (platform/extensions/hkezip.cpp), since
# loading it and libcrypto with every run took about a quarter of an empty
# program's time. qor_libzip gives its headers and SONAME to the sources
# that call it; PkgConfig::LIBZIP links it, for tests that write archives.
include_guard(GLOBAL)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET GLOBAL libzip)
find_library(QOR_LIBZIP_FILE NAMES zip HINTS ${LIBZIP_LIBRARY_DIRS} REQUIRED)
execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${QOR_LIBZIP_FILE} OUTPUT_VARIABLE QOR_LIBZIP_DUMP)
if(NOT QOR_LIBZIP_DUMP MATCHES "SONAME +([^ \n]+)")
  message(FATAL_ERROR "${QOR_LIBZIP_FILE} names no SONAME")
endif()
add_library(qor_libzip INTERFACE)
target_include_directories(qor_libzip INTERFACE ${LIBZIP_INCLUDE_DIRS})
target_compile_definitions(qor_libzip INTERFACE QOR_LIBZIP_SONAME="${CMAKE_MATCH_1}")
