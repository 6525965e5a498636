# vyre_version_resource(<target> DESCRIPTION <text> [VERSION <x.y.z[-pre]>])
# Gives a Windows executable a version resource: the product's name and version (the project's
# unless VERSION names another, as the installer's tests do) and the file's description, as the
# file's properties and the installer show them. Nothing happens outside a Windows build.
#
# The program's version lives in two places, the project's VERSION and app::kVersion (what the
# program reports); configuring stops when they differ, so a release cannot carry two versions.

set(_vyre_version_rc_in ${CMAKE_CURRENT_LIST_DIR}/version.rc.in)
file(READ ${CMAKE_SOURCE_DIR}/app/lib/include/app/version.hpp _vyre_version_hpp)
if(NOT _vyre_version_hpp MATCHES "kVersion = \"([^\"]+)\"")
  message(FATAL_ERROR "app/lib/include/app/version.hpp has no kVersion")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "The project's VERSION ${PROJECT_VERSION} (CMakeLists.txt) and app::kVersion "
                      "\"${CMAKE_MATCH_1}\" (app/lib/include/app/version.hpp) differ: give both the same version")
endif()

function(vyre_version_resource target)
  if(NOT WIN32)
    return()
  endif()
  cmake_parse_arguments(R "" "DESCRIPTION;VERSION" "" ${ARGN})
  if(NOT R_DESCRIPTION)
    message(FATAL_ERROR "vyre_version_resource(${target}): DESCRIPTION is required")
  endif()
  if(NOT R_VERSION)
    set(R_VERSION ${PROJECT_VERSION})
  endif()
  if(NOT R_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)(-[0-9A-Za-z.-]+)?$")
    message(FATAL_ERROR "vyre_version_resource(${target}): \"${R_VERSION}\" is not major.minor.patch[-pre-release]")
  endif()
  set(VYRE_RC_V1 ${CMAKE_MATCH_1})
  set(VYRE_RC_V2 ${CMAKE_MATCH_2})
  set(VYRE_RC_V3 ${CMAKE_MATCH_3})
  set(VYRE_RC_VERSION ${R_VERSION})
  set(VYRE_RC_DESCRIPTION ${R_DESCRIPTION})
  get_target_property(VYRE_RC_NAME ${target} OUTPUT_NAME)
  if(NOT VYRE_RC_NAME)
    set(VYRE_RC_NAME ${target})
  endif()
  set(VYRE_RC_FILENAME ${VYRE_RC_NAME}.exe)
  set(_rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${_vyre_version_rc_in} ${_rc} @ONLY)
  target_sources(${target} PRIVATE ${_rc})
endfunction()
