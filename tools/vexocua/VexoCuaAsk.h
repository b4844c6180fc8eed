// Asking the person at the terminal. Recovery on the spot (a new password, the
// login cache, the current password of a self-service change) happens only
// when a person can answer; scripts, with no terminal on standard input, keep
// the plain failures and their exit statuses.
#pragma once

#include <string>

#include "VexoCuaApp.h"

// true when standard input is the process's own terminal.
bool VexoCuaCanAsk(const CVexoCuaIO& io);

// Asks a yes-or-no question on the terminal; true only for "y" or "yes".
bool VexoCuaAskYesNo(const std::string& strQuestion);

// Asks for one line on the terminal (echoed; not for secrets); empty when
// there is no terminal or no answer.
std::string VexoCuaAskLine(const std::string& strQuestion);
