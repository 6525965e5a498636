# The libraries of the Windows cross build: the static ones in the prefix scripts/windows-deps.sh
# builds, under the same imported target names cmake/deps.cmake gives on Linux.
#
# Use: in the windows-cross configure, include this file where the Linux build includes
# cmake/deps.cmake:
#     if(WIN32)
#       include(cmake/deps_windows.cmake)
#     else()
#       include(cmake/deps.cmake)
#     endif()
# The prefix comes from the cache variable VYRE_WINDOWS_DEPS (scripts/test.sh passes
#     -DVYRE_WINDOWS_DEPS="$(bash scripts/windows-deps.sh)"
# to `cmake --preset windows-cross`); left empty, each configure runs scripts/windows-deps.sh
# itself (instant once the prefix is built).
#
# Every target names its static library file itself, with the defines its headers need for
# static use (CURL_STATICLIB, LIBARCHIVE_STATIC, SODIUM_STATIC, U_STATIC_IMPLEMENTATION) and the
# Win32 libraries it calls. CMake's own finders are not used: they pick the .dll.a import
# libraries of the mingw-w64 sysroot. Programs link with -static (no tool chain DLLs).
# Not here: the Linux-only ones (libsecret, WebKitGTK, wxWidgets, X11, GTK) and ICU's i18n
# library, which nothing uses.

set(VYRE_WINDOWS_DEPS "" CACHE PATH
    "Prefix of the static Windows libraries (scripts/windows-deps.sh prints it); empty: run the script")
if(VYRE_WINDOWS_DEPS)
  set(_vyre_deps "${VYRE_WINDOWS_DEPS}")
else()
  execute_process(COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../scripts/windows-deps.sh
                  OUTPUT_VARIABLE _vyre_deps OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE _vyre_deps_result)
  if(NOT _vyre_deps_result EQUAL 0)
    message(FATAL_ERROR "scripts/windows-deps.sh failed (${_vyre_deps_result}): see its messages above")
  endif()
endif()
if(NOT EXISTS "${_vyre_deps}/windows-deps.txt")
  message(FATAL_ERROR "VYRE_WINDOWS_DEPS=${_vyre_deps} is not a prefix built by scripts/windows-deps.sh")
endif()
message(STATUS "Windows libraries: ${_vyre_deps}")

find_package(Threads REQUIRED)

# vyre_windows_lib(<target> <file name in lib/> [DEPS ...] [DEFINES ...])
function(vyre_windows_lib target file)
  cmake_parse_arguments(A "" "" "DEPS;DEFINES" ${ARGN})
  if(NOT EXISTS "${_vyre_deps}/lib/${file}")
    message(FATAL_ERROR "${_vyre_deps}/lib/${file} is missing: rebuild with scripts/windows-deps.sh")
  endif()
  add_library(${target} STATIC IMPORTED)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION "${_vyre_deps}/lib/${file}"
    INTERFACE_INCLUDE_DIRECTORIES "${_vyre_deps}/include"
    INTERFACE_LINK_LIBRARIES "${A_DEPS}"
    INTERFACE_COMPILE_DEFINITIONS "${A_DEFINES}")
endfunction()

# vyre_windows_headers(<target> [DEPS ...] [DEFINES ...]): a header-only library.
function(vyre_windows_headers target)
  cmake_parse_arguments(A "" "" "DEPS;DEFINES" ${ARGN})
  add_library(${target} INTERFACE IMPORTED)
  set_target_properties(${target} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_vyre_deps}/include"
    INTERFACE_LINK_LIBRARIES "${A_DEPS}"
    INTERFACE_COMPILE_DEFINITIONS "${A_DEFINES}")
endfunction()

vyre_windows_lib(ZLIB::ZLIB libz.a)
vyre_windows_lib(vyre_deps_bz2 libbz2.a)
vyre_windows_lib(vyre_deps_lzma liblzma.a DEFINES LZMA_API_STATIC)
vyre_windows_lib(PkgConfig::ZSTD libzstd.a)
vyre_windows_lib(vyre_deps_brotlicommon libbrotlicommon.a)
vyre_windows_lib(vyre_deps_brotlidec libbrotlidec.a DEPS vyre_deps_brotlicommon)
vyre_windows_lib(vyre_deps_brotlienc libbrotlienc.a DEPS vyre_deps_brotlicommon)
vyre_windows_headers(PkgConfig::BROTLI DEPS vyre_deps_brotlienc vyre_deps_brotlidec)
vyre_windows_lib(PkgConfig::XXHASH libxxhash.a)
# Zip encryption and digests through Windows' CNG (bcrypt) and CryptoAPI (advapi32).
vyre_windows_lib(LibArchive::LibArchive libarchive.a
  DEPS ZLIB::ZLIB vyre_deps_bz2 vyre_deps_lzma PkgConfig::ZSTD bcrypt advapi32
  DEFINES LIBARCHIVE_STATIC)
# HTTP and HTTPS (Schannel), gzip/deflate and brotli bodies.
vyre_windows_lib(CURL::libcurl libcurl.a
  DEPS ZLIB::ZLIB vyre_deps_brotlidec ws2_32 crypt32 bcrypt advapi32
  DEFINES CURL_STATICLIB)
vyre_windows_lib(PkgConfig::SODIUM libsodium.a DEPS advapi32 DEFINES SODIUM_STATIC)
vyre_windows_lib(TBB::tbb libtbb12.a)
# ICU's common library with the stub data library: only functions whose data is compiled in.
vyre_windows_lib(ICU::data libicudata.a DEFINES U_STATIC_IMPLEMENTATION)
vyre_windows_lib(ICU::uc libicuuc.a DEPS ICU::data DEFINES U_STATIC_IMPLEMENTATION)
vyre_windows_lib(GTest::gtest libgtest.a DEPS Threads::Threads)
vyre_windows_lib(GTest::gmock libgmock.a DEPS GTest::gtest)
vyre_windows_headers(nlohmann_json::nlohmann_json)
vyre_windows_headers(PkgConfig::TOMLPP DEFINES TOML_HEADER_ONLY=1)
vyre_windows_headers(PkgConfig::HTTPLIB DEPS ZLIB::ZLIB PkgConfig::BROTLI ws2_32
  DEFINES CPPHTTPLIB_ZLIB_SUPPORT CPPHTTPLIB_BROTLI_SUPPORT)

include(GoogleTest)
