# How the Windows build links and runs its programs.
#
# Static programs: they need no DLLs of the tool chain under Wine or on Windows. GCC 12's mingw
# libstdc++ in C++23 defines type_info::operator== inline and in libstdc++.a again, hence
# --allow-multiple-definition.
add_link_options(-static -Wl,--allow-multiple-definition)
# Windows 10 and later; wide-character Win32 calls throughout.
add_compile_definitions(UNICODE _UNICODE NOMINMAX _WIN32_WINNT=0x0A00 WINVER=0x0A00)
if(CMAKE_CROSSCOMPILING)
  # Tests (and the build steps that run a program of this build) run under Wine, in a prefix of
  # their own inside the build folder.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh ${CMAKE_BINARY_DIR}/wineprefix)
endif()
