# Configure answers for the mingw-w64 tool chain, written by windows-deps.sh with RECORD=1.
set(CMAKE_HAVE_LIBC_PTHREAD "1" CACHE INTERNAL "")
