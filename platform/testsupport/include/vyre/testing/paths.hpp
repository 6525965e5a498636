#pragma once
// Absolute paths a test executable is built with (see vyre_test_paths in cmake/vyre.cmake):
// VYRE_TEST_DATA is the library's tests/data folder, VYRE_SOURCE_ROOT the source tree, and each
// extra VYRE_<NAME> the value its CMake file gave.
extern const char vyre_test_data_dir[];
extern const char vyre_source_root[];
#if __has_include(<vyre_test_paths_extra.hpp>)
#include <vyre_test_paths_extra.hpp>
#endif
