#pragma once
// Switches the calling thread (only) to the "C" numeric conventions for the
// lifetime of the object, so that formatted reads and writes use a decimal point
// whatever locale the process or other threads run with.
#include <locale.h>

class ScopedCNumericLocale {
public:
    ScopedCNumericLocale();
    ~ScopedCNumericLocale();
    ScopedCNumericLocale(const ScopedCNumericLocale&) = delete;
    ScopedCNumericLocale& operator=(const ScopedCNumericLocale&) = delete;

private:
    locale_t previous_ = nullptr;
};
