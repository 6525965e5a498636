# The Windows form of putting an update in place, built by the Windows cross build on its own while
# the rest of the application is not, and tested under Wine with the platform layer's helper
# program standing in for the installer.
set(_headers ${CMAKE_BINARY_DIR}/header-only)
file(MAKE_DIRECTORY ${_headers})
# Only the header-only JSON library: the host's /usr/include must not reach the cross compiler.
file(CREATE_LINK /usr/include/nlohmann ${_headers}/nlohmann SYMBOLIC)

add_executable(vyre_app_update_windows_tests
  ${CMAKE_CURRENT_LIST_DIR}/src/install_windows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/windows/install_windows_test.cpp)
target_include_directories(vyre_app_update_windows_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/include ${CMAKE_SOURCE_DIR}/app/lib/include)
target_include_directories(vyre_app_update_windows_tests SYSTEM PRIVATE ${_headers})
target_link_libraries(vyre_app_update_windows_tests PRIVATE vyre_platform vyre_testsupport)
# Beside the helper program that stands in for the installer.
set_target_properties(vyre_app_update_windows_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/platform)
add_dependencies(vyre_app_update_windows_tests vyre_platform_helper)
vyre_test_paths(vyre_app_update_windows_tests "PLATFORM_HELPER=$<TARGET_FILE:vyre_platform_helper>")
vyre_add_gtest(vyre_app_update_windows_tests)
