// A mistyped command or option names itself and the nearest one that exists
// ("unknown command 'logut'; did you mean 'logout'?"), rather than the
// parser's general complaint.
#pragma once

#include <string>

namespace CLI {
class App;
}

// The first word of the command line that is neither a command nor an
// option where it stands, as a message with the nearest known word; empty
// when every word is known.
std::string VexoCuaUnknownWord(CLI::App& root, int argc, const char* const* argv);

// Edit distance (insertions, deletions, substitutions) between two words.
size_t VexoCuaEditDistance(const std::string& a, const std::string& b);
