# The Windows forms of the platform layer (built by the windows-cross preset), its test support and
# its tests. The tests written for both systems (tests/ listed below) run beside the Windows forms'
# own (windows/tests/), in one program under Wine.
file(GLOB _win_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/windows/*.cpp)
file(GLOB _shared_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
add_library(vyre_platform STATIC ${_shared_srcs} ${_win_srcs})
target_include_directories(vyre_platform PUBLIC include PRIVATE src windows)
# libcurl linked in (Schannel: no other TLS library).
target_link_libraries(vyre_platform
  PUBLIC Threads::Threads nlohmann_json::nlohmann_json
         ws2_32 user32 shell32 ole32 advapi32 uuid wintrust crypt32 dinput8 dxguid version
  PRIVATE CURL::libcurl)

# The program the tests start: echoes its arguments, sleeps, exits with a given code.
add_executable(vyre_platform_helper windows/tests/helper/helper.cpp)
target_link_options(vyre_platform_helper PRIVATE -municode)

# The test support knows the helper's path (a generated source, as vyre_test_paths does).
set(_helper_src ${CMAKE_CURRENT_BINARY_DIR}/testsupport_helper_path.cpp)
file(GENERATE OUTPUT ${_helper_src}
     CONTENT "extern const char vyre_testsupport_helper_exe[] = \"Z:$<TARGET_FILE:vyre_platform_helper>\";\n")
add_library(vyre_testsupport STATIC windows/testsupport/temp_home_windows.cpp
                                    windows/testsupport/named_process_windows.cpp
                                    windows/testsupport/child_windows.cpp
                                    windows/testsupport/unprivileged_windows.cpp
                                    windows/testsupport/piped_child_windows.cpp
                                    windows/testsupport/held_file_windows.cpp ${_helper_src})
target_include_directories(vyre_testsupport PUBLIC testsupport/include PRIVATE windows)
target_link_libraries(vyre_testsupport PUBLIC GTest::gtest GTest::gmock PkgConfig::HTTPLIB vyre_platform)
add_dependencies(vyre_testsupport vyre_platform_helper)

file(GLOB _win_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/windows/tests/*.cpp)
# The tests written for both systems.
foreach(_t text_test http_test vdf_test local_stream_test)
  list(APPEND _win_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests/${_t}.cpp)
endforeach()
add_executable(vyre_platform_tests ${_win_tests})
target_include_directories(vyre_platform_tests PRIVATE src windows windows/tests)
target_link_libraries(vyre_platform_tests PRIVATE vyre_platform vyre_testsupport)
vyre_test_paths(vyre_platform_tests)
add_dependencies(vyre_platform_tests vyre_platform_helper)
target_precompile_headers(vyre_platform_tests PRIVATE <gtest/gtest.h>)
vyre_add_gtest(vyre_platform_tests)

# The signature tests' programs, signed here (openssl and osslsigncode) from the helper.
set(_signed_dir ${CMAKE_CURRENT_BINARY_DIR}/signed)
add_custom_command(
  OUTPUT ${_signed_dir}/signed-ms.exe ${_signed_dir}/signed-other.exe ${_signed_dir}/tampered.exe
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows/tests/make_signed.sh $<TARGET_FILE:vyre_platform_helper> ${_signed_dir}
  DEPENDS vyre_platform_helper ${CMAKE_CURRENT_SOURCE_DIR}/windows/tests/make_signed.sh
  COMMENT "Signing the test helper")
add_custom_target(vyre_platform_signed_helpers DEPENDS ${_signed_dir}/signed-ms.exe)
add_dependencies(vyre_platform_tests vyre_platform_signed_helpers)
