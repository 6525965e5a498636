# ccache shared between clones: paths below the source root are hashed relative to it and the
# build folder's own path is not hashed, so a fresh clone elsewhere reuses the cache.
find_program(VYRE_CCACHE ccache)
if(VYRE_CCACHE)
  set(_launcher ${CMAKE_COMMAND} -E env
      CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
      CCACHE_NOHASHDIR=1
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      CCACHE_MAXSIZE=16G
      ${VYRE_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
endif()
