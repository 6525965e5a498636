#include "vyre/platform/locale.hpp"

namespace vyre::platform {

// libarchive keeps names in UTF-16 on Windows and converts them to UTF-8 itself.
ThreadUtf8Locale::ThreadUtf8Locale() = default;
ThreadUtf8Locale::~ThreadUtf8Locale() = default;

} // namespace vyre::platform
