// What each platform's culture source supplies to the per-thread culture that
// is the same everywhere (VexoAfxThreadCulture.cpp): switching the thread's own
// locale to follow it.
#pragma once

#include <cstddef>

#include "VexoAfxTypes.h"

namespace vexoafx {

// Longest culture name kept (the longest there is, without the terminator).
constexpr size_t kMaxCultureName = 84;

// Switches the calling thread's locale to that of the culture lpszName (cut
// to kMaxCultureName), or, where there is none, back to what the thread had
// before the first switch. bSameName: the culture is the one set last. TRUE
// when the thread now runs on the culture's locale.
BOOL ApplyThreadCulture(const char* lpszName, bool bSameName);
// For the platform, when the thread ends and gives its locale up.
void ForgetThreadLocale();

}  // namespace vexoafx
