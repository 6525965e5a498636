# vyre_library(<target> [DEPS ...] [PRIVATE_DEPS ...] [TEST_DEPS ...] [TEST_PATHS NAME=VALUE ...]
#              [TEST_NEEDS target ...] [PCH ...])
# A static library built from src/*.cpp (and, for the platform layer, the folder of this
# operating system), public headers in include/, and one test executable from tests/*.cpp.
# TEST_PATHS hands the tests extra absolute paths (see vyre_test_paths); TEST_NEEDS names targets
# (such as the executables a test starts) that are built before the tests.
function(vyre_library target)
  cmake_parse_arguments(L "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS;TEST_PATHS;TEST_NEEDS;PCH;EXTRA_SOURCE_DIRS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  foreach(_d IN LISTS L_EXTRA_SOURCE_DIRS)
    file(GLOB_RECURSE _more CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${_d}/*.cpp)
    list(APPEND _srcs ${_more})
  endforeach()
  add_library(${target} STATIC ${_srcs})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                       PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${L_DEPS} PRIVATE ${L_PRIVATE_DEPS})
  if(L_PCH)
    target_precompile_headers(${target} PRIVATE ${L_PCH})
  endif()

  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(WIN32)
    # Tests of the Windows forms alone.
    file(GLOB _win_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/windows/*.cpp)
    list(APPEND _tests ${_win_tests})
  endif()
  if(_tests)
    add_executable(${target}_tests ${_tests})
    target_include_directories(${target}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src
                                                       ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    target_link_libraries(${target}_tests PRIVATE ${target} ${L_TEST_DEPS} vyre_testsupport)
    vyre_test_paths(${target}_tests ${L_TEST_PATHS})
    if(L_TEST_NEEDS)
      add_dependencies(${target}_tests ${L_TEST_NEEDS})
    endif()
    if(L_PCH)
      target_precompile_headers(${target}_tests PRIVATE ${L_PCH} <gtest/gtest.h>)
    else()
      target_precompile_headers(${target}_tests PRIVATE <gtest/gtest.h>)
    endif()
    vyre_add_gtest(${target}_tests)
  endif()
endfunction()

# Registers a GoogleTest program with CTest: each test on its own on Linux; on Windows, under Wine,
# one entry for the whole program, since listing the tests first and starting each alone would
# start Wine once more per test.
function(vyre_add_gtest target)
  if(WIN32)
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES ENVIRONMENT "VYRE_TESTING=1" TIMEOUT 900)
  else()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST PROPERTIES ENVIRONMENT "VYRE_TESTING=1")
  endif()
endfunction()

# An absolute path of the build machine as the test programs see it: on Windows under Wine, the
# drive Z: is the root of the file system.
function(vyre_test_path_of out path)
  if(WIN32 AND CMAKE_CROSSCOMPILING AND path MATCHES "^/")
    set(path "Z:${path}")
  endif()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# Gives a test executable the absolute paths it needs (its data folder, the source root and any
# NAME=VALUE pairs given, generator expressions allowed) through one small generated source file,
# never through compile definitions: that keeps every other object's compile line free of the
# clone's path, so ccache reuses them from a clone in another folder.
# In the tests: VYRE_TEST_DATA, VYRE_SOURCE_ROOT (and VYRE_<NAME>) name `const char[]` values.
function(vyre_test_paths target)
  vyre_test_path_of(_data "${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
  vyre_test_path_of(_root "${CMAKE_SOURCE_DIR}")
  set(_content "extern const char vyre_test_data_dir[] = \"${_data}\";\n")
  string(APPEND _content "extern const char vyre_source_root[] = \"${_root}\";\n")
  set(_defs VYRE_TEST_DATA=vyre_test_data_dir VYRE_SOURCE_ROOT=vyre_source_root)
  foreach(_pair IN LISTS ARGN)
    string(REPLACE "=" ";" _kv "${_pair}")
    list(GET _kv 0 _name)
    list(SUBLIST _kv 1 -1 _vals)
    string(JOIN "=" _val ${_vals})
    if(WIN32 AND CMAKE_CROSSCOMPILING AND (_val MATCHES "^/" OR _val MATCHES "^\\$<TARGET_FILE"))
      set(_val "Z:${_val}")
    endif()
    string(TOLOWER "vyre_${_name}" _sym)
    string(APPEND _content "extern const char ${_sym}[] = \"${_val}\";\n")
    list(APPEND _defs "VYRE_${_name}=${_sym}")
    string(APPEND _decls "extern const char ${_sym}[];\n")
  endforeach()
  set(_src ${CMAKE_CURRENT_BINARY_DIR}/${target}_paths.cpp)
  file(GENERATE OUTPUT ${_src} CONTENT "${_content}")
  target_sources(${target} PRIVATE ${_src})
  set_source_files_properties(${_src} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  target_compile_definitions(${target} PRIVATE ${_defs})
  # Declarations of the extra names, visible to every test source.
  set(_hdr_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_paths_include)
  file(GENERATE OUTPUT ${_hdr_dir}/vyre_test_paths_extra.hpp CONTENT "#pragma once\n${_decls}")
  target_include_directories(${target} PRIVATE ${_hdr_dir})
endfunction()
