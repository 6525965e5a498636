/*
 * Gives the constructing thread a UTF-8 character type locale for the object's lifetime, leaving
 * the other categories and threads as they were. Destruction must happen on that same thread, and
 * it reinstates the previous locale before freeing this one.
 */
#include "vyre/platform/locale.hpp"

#include <clocale>
#include <locale.h>

namespace vyre::platform {

ThreadUtf8Locale::ThreadUtf8Locale() {
    locale_t base = ::duplocale(LC_GLOBAL_LOCALE);
    if (!base) return;
    locale_t mine = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", base);
    // newlocale takes over base only when it succeeds, so on failure base is still ours to free.
    if (!mine) {
        ::freelocale(base);
        return;
    }
    mine_ = mine;
    previous_ = ::uselocale(mine);
}

ThreadUtf8Locale::~ThreadUtf8Locale() {
    if (!mine_) return;
    ::uselocale(static_cast<locale_t>(previous_));
    ::freelocale(static_cast<locale_t>(mine_));
}

} // namespace vyre::platform
