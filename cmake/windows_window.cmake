# The Windows window and what it needs of the application, while the application's libraries are
# not built for Windows: the page serving and the page's bridge (without the HTTP test bridge), the
# embedded front end, the core's JSON reader and writer and the contract between core and window.
# Its tests drive it with a core of their own.
set(_serve app/host/serve)
file(READ ${_serve}/src/bridge.js VYRE_BRIDGE_JS)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${_serve}/src/bridge.js)
configure_file(${_serve}/bridge_script.cpp.in ${CMAKE_BINARY_DIR}/app/host/serve/bridge_script.cpp @ONLY)
add_library(vyre_serve STATIC ${_serve}/src/asset_scope.cpp ${_serve}/src/page_bridge.cpp
            ${_serve}/src/page_serving.cpp ${_serve}/src/permissions.cpp
            ${CMAKE_BINARY_DIR}/app/host/serve/bridge_script.cpp)
target_include_directories(vyre_serve PUBLIC ${_serve}/include app/lib/include)
target_link_libraries(vyre_serve PUBLIC ac_core vyre_platform PkgConfig::BROTLI)
# The front end's files, turned into a table by the embedding step (run under Wine).
add_subdirectory(app/host/embed)
# The window's interfaces to the WebView2 runtime, the window itself and the stand-in runtime its
# tests use.
add_subdirectory(app/host/win32)
