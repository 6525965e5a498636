# VYRE_PLATFORM_ONLY: only the platform layer (without the libcurl http module), the self-update's
# Windows form and their tests.
# This is the Windows cross build: the Debian mingw-w64 tool chain has none of the other
# libraries (wxWidgets, WebView2, libcurl, libarchive, libsodium, TBB, ICU).
if(NOT WIN32)
  message(FATAL_ERROR "VYRE_PLATFORM_ONLY is the Windows cross build (preset windows-cross); "
                      "on Linux use the dev, asan or release preset")
endif()
message(STATUS "VYRE_PLATFORM_ONLY: building platform/, the self-update's Windows form and their "
               "tests only; the window host, the http module, the ac-* libraries and the rest of "
               "the application are left out")
if(VYRE_WINDOW)
  message(STATUS "VYRE_PLATFORM_ONLY: VYRE_WINDOW is ignored, the window host is not built")
endif()

find_package(Threads REQUIRED)
# GoogleTest from Debian's sources, built with the cross compiler.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

include(cmake/vyre.cmake)
enable_testing()
add_compile_options(-Wall -Wextra)

if(WIN32)
  # GCC 12's mingw libstdc++ in C++23 defines type_info::operator== inline and in libstdc++.a
  # again; a static program needs no DLLs of the tool chain under Wine or on Windows.
  add_link_options(-static -Wl,--allow-multiple-definition)
  if(CMAKE_CROSSCOMPILING)
    # Tests run under Wine, in a prefix of their own inside the build folder.
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh ${CMAKE_BINARY_DIR}/wineprefix)
  endif()
endif()

add_subdirectory(platform)
# The one application piece with a Windows form of its own that needs nothing but the platform.
include(app/update/windows.cmake)
# The installer and its test (the program is a stand-in until the Windows build has the real one).
add_subdirectory(installer)
