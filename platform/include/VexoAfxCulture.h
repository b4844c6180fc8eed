// The calling thread's culture: the name that governs culture-sensitive
// formatting ("ja-JP") and whether the user's own overrides of it apply.
// Setting it also switches the thread's C locale (uselocale) to the matching
// installed locale where there is one, so that formatting follows it; where
// none is installed the thread runs on the C locale it had before.
#pragma once

#include "VexoAfxString.h"

// A new thread's culture is empty (the process default) with overrides on.
// A null name is the empty one; names are kept to 84 characters (the longest
// culture name there is). "ja-JP" looks for ja_JP in the system's codeset, then
// in UTF-8; a culture without an installed locale (or the empty name) puts the
// thread back on the locale it had before the first switch. The locale is
// released when the thread ends.
VEXOAFX_API void AfxSetThreadCulture(const char* lpszName, BOOL bUseUserOverride);
VEXOAFX_API CString AfxGetThreadCultureName();
VEXOAFX_API BOOL AfxGetThreadCultureUseUserOverride();
// TRUE when the last AfxSetThreadCulture on this thread also switched its C locale.
VEXOAFX_API BOOL AfxIsThreadLocaleApplied();
