#include "core/stream/CNumericLocale.h"

namespace {
locale_t cLocale() {
    // Created once and never freed: it is shared by every thread.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", nullptr);
    return loc;
}
} // namespace

ScopedCNumericLocale::ScopedCNumericLocale() {
    if (locale_t c = cLocale()) previous_ = uselocale(c);
}

ScopedCNumericLocale::~ScopedCNumericLocale() {
    if (previous_) uselocale(previous_);
}
