# vyre_library(<target> [DEPS ...] [TEST_DEPS ...] [PCH ...])
# A static library built from src/*.cpp (and, for the platform layer, the folder of this
# operating system), public headers in include/, and one test executable from tests/*.cpp.
function(vyre_library target)
  cmake_parse_arguments(L "" "" "DEPS;TEST_DEPS;PCH;EXTRA_SOURCE_DIRS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  foreach(_d IN LISTS L_EXTRA_SOURCE_DIRS)
    file(GLOB_RECURSE _more CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${_d}/*.cpp)
    list(APPEND _srcs ${_more})
  endforeach()
  add_library(${target} STATIC ${_srcs})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                       PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${L_DEPS})
  if(L_PCH)
    target_precompile_headers(${target} PRIVATE ${L_PCH})
  endif()

  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(_tests)
    add_executable(${target}_tests ${_tests})
    target_include_directories(${target}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src
                                                       ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    target_link_libraries(${target}_tests PRIVATE ${target} ${L_TEST_DEPS} vyre_testsupport)
    target_compile_definitions(${target}_tests PRIVATE
      VYRE_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
      VYRE_SOURCE_ROOT="${CMAKE_SOURCE_DIR}")
    if(L_PCH)
      target_precompile_headers(${target}_tests PRIVATE ${L_PCH} <gtest/gtest.h>)
    else()
      target_precompile_headers(${target}_tests PRIVATE <gtest/gtest.h>)
    endif()
    gtest_discover_tests(${target}_tests DISCOVERY_MODE PRE_TEST
                         PROPERTIES ENVIRONMENT "VYRE_TESTING=1")
  endif()
endfunction()
