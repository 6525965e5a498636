file(GLOB _win_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/windows/*.cpp)
add_library(vyre_platform STATIC src/vdf.cpp src/signature_line.cpp src/taskbar_words.cpp ${_win_srcs})
target_include_directories(vyre_platform PUBLIC include PRIVATE src windows)
# Windows 10 and later; wide-character Win32 calls throughout.
target_compile_definitions(vyre_platform PUBLIC UNICODE _UNICODE NOMINMAX _WIN32_WINNT=0x0A00 WINVER=0x0A00)
target_link_libraries(vyre_platform PUBLIC Threads::Threads ws2_32 shell32 ole32 advapi32 uuid wintrust crypt32 dinput8 dxguid)

add_library(vyre_testsupport STATIC windows/testsupport/temp_home_windows.cpp windows/testsupport/child_windows.cpp)
target_include_directories(vyre_testsupport PUBLIC testsupport/include)
target_link_libraries(vyre_testsupport PUBLIC GTest::gtest GTest::gmock vyre_platform)

# The program the tests start: echoes its arguments, sleeps, exits with a given code.
add_executable(vyre_platform_helper windows/tests/helper/helper.cpp)
target_link_options(vyre_platform_helper PRIVATE -municode)

file(GLOB _win_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/windows/tests/*.cpp)
add_executable(vyre_platform_tests ${_win_tests})
target_include_directories(vyre_platform_tests PRIVATE windows windows/tests)
target_link_libraries(vyre_platform_tests PRIVATE vyre_platform vyre_testsupport)
add_dependencies(vyre_platform_tests vyre_platform_helper)
target_precompile_headers(vyre_platform_tests PRIVATE <gtest/gtest.h>)
# One entry for the whole program: listing the tests first would start Wine once more per test.
add_test(NAME vyre_platform_tests COMMAND vyre_platform_tests)
set_tests_properties(vyre_platform_tests PROPERTIES ENVIRONMENT "VYRE_TESTING=1" TIMEOUT 300)

# The signature tests' programs, signed here (openssl and osslsigncode) from the helper.
set(_signed_dir ${CMAKE_CURRENT_BINARY_DIR}/signed)
add_custom_command(
  OUTPUT ${_signed_dir}/signed-ms.exe ${_signed_dir}/signed-other.exe ${_signed_dir}/tampered.exe
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows/tests/make_signed.sh $<TARGET_FILE:vyre_platform_helper> ${_signed_dir}
  DEPENDS vyre_platform_helper ${CMAKE_CURRENT_SOURCE_DIR}/windows/tests/make_signed.sh
  COMMENT "Signing the test helper")
add_custom_target(vyre_platform_signed_helpers DEPENDS ${_signed_dir}/signed-ms.exe)
add_dependencies(vyre_platform_tests vyre_platform_signed_helpers)
