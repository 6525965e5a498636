// Windows tests run as the user who started them, with that user's rights: nothing to drop.
#include "vyre/testing/unprivileged.hpp"

namespace vyre::testing {

bool ran_unprivileged_copy() { return false; }

} // namespace vyre::testing
