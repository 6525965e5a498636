# VYRE_PLATFORM_ONLY: only the platform layer (without the libcurl http module), the self-update's
# Windows form, the Windows window with the few pieces of the application it needs, and their
# tests. This is the Windows cross build, over the static libraries of scripts/windows-deps.sh,
# until the application's libraries build for Windows.
if(NOT WIN32)
  message(FATAL_ERROR "VYRE_PLATFORM_ONLY is the Windows cross build (preset windows-cross); "
                      "on Linux use the dev, asan or release preset")
endif()
message(STATUS "VYRE_PLATFORM_ONLY: building platform/, the self-update's Windows form, the Windows "
               "window over a stand-in core and their tests only; the http module, the ac-* "
               "libraries and the rest of the application are left out")

find_package(Threads REQUIRED)
# The static Windows libraries (GoogleTest among them).
include(cmake/deps_windows.cmake)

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
# The Windows window and what it needs of the application: the page serving and the page's bridge
# (without the HTTP test bridge), the embedded front end, the JSON reader and writer of the core
# and the contract between core and window. Its tests drive it with a core of their own.
add_library(vyre_json STATIC ac-core/src/json.cpp)
target_include_directories(vyre_json PUBLIC ac-core/include)
target_link_libraries(vyre_json PUBLIC nlohmann_json::nlohmann_json)
set(_serve app/host/serve)
file(READ ${_serve}/src/bridge.js VYRE_BRIDGE_JS)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${_serve}/src/bridge.js)
configure_file(${_serve}/bridge_script.cpp.in ${CMAKE_BINARY_DIR}/app/host/serve/bridge_script.cpp @ONLY)
add_library(vyre_serve STATIC ${_serve}/src/asset_scope.cpp ${_serve}/src/page_bridge.cpp
            ${_serve}/src/page_serving.cpp ${_serve}/src/permissions.cpp
            ${CMAKE_BINARY_DIR}/app/host/serve/bridge_script.cpp)
target_include_directories(vyre_serve PUBLIC ${_serve}/include app/lib/include)
target_link_libraries(vyre_serve PUBLIC vyre_json vyre_platform PkgConfig::BROTLI)
# The front end's files, turned into a table by the embedding step (run under Wine).
add_subdirectory(app/host/embed)
# The window's interfaces to the WebView2 runtime, the window itself and the stand-in runtime its
# tests use.
add_subdirectory(app/host/win32)
# The installer and its test (the program is a stand-in until the Windows build has the real one).
add_subdirectory(installer)
