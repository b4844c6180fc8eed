// English for the library's error codes. The library's messages are Japanese
// whatever the locale (applications show them as they are); under another
// locale vexocua prints a line of English after the message. The same texts
// are in docs/error-codes.md, which a test keeps in step. The rows are
// kVexoErrorHints, shared with the service's console.
#pragma once

#include <string>

#include "VexoErrorTexts.h"

// Every code the library reports, in order; nCount is set to their number.
const CVexoCuaHint* VexoCuaHints(int& nCount);
// The hint of one code, or nullptr.
const CVexoCuaHint* VexoCuaFindHint(const std::string& strCode);
// What to do about a hint's failure: where the service's refusal on this
// thread named the limit it broke (a password's length, a policy count), the
// advice names that limit; otherwise the hint's own text (the defaults).
std::string VexoCuaWhatToDo(const CVexoCuaHint& hint);

// true when the messages locale (LC_ALL, LC_MESSAGES, LANG, in POSIX order of
// precedence) is Japanese; people reading Japanese need no translation.
bool VexoCuaMessagesAreJapanese();
