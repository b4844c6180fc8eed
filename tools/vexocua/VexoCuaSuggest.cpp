/*
 * Walks the raw command line alongside the CLI11 command tree and builds a message for the first
 * word that fits neither. The walk keeps a current command, which moves down a level when a word
 * names one of its subcommands; options are looked up from there towards the root. On a miss, the
 * known names at that point are ranked by edit distance and the nearest is offered if it is close
 * enough. Nothing here prints or changes the tree.
 */
#include "VexoCuaSuggest.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <vector>

namespace {

// The nearest of rcKnown to strWord, or empty when none is near enough to
// be what was meant.
std::string Nearest(const std::string& strWord, const std::vector<std::string>& rcKnown) {
    // A tie keeps the earlier name, since only a smaller distance replaces the best. With nothing
    // to choose from, nBest stays at npos, fails the limit and gives the empty result.
    std::string strBest;
    size_t nBest = std::string::npos;
    for (const auto& strKnown : rcKnown) {
        const size_t n = VexoCuaEditDistance(strWord, strKnown);
        if (n < nBest) {
            nBest = n;
            strBest = strKnown;
        }
    }
    // Short words still allow two edits: "logut" has 5 letters, 5 / 3 is 1, so the limit is 2 and
    // "logout" at distance 1 is offered.
    const size_t nLimit = std::max<size_t>(2, strWord.size() / 3);
    return nBest <= nLimit ? strBest : std::string();
}

std::string CommandPath(const CLI::App* pApp) {
    // Climbs from the command to the root, putting each name in front, so the path reads from the
    // root down.
    std::string strPath;
    for (const CLI::App* p = pApp; p; p = p->get_parent())
        strPath = p->get_name() + (strPath.empty() ? "" : " " + strPath);
    return strPath;
}

// The option of that name on this command or, through fallthrough, on a parent.
const CLI::Option* FindOption(const CLI::App* pApp, const std::string& strName) {
    for (const CLI::App* p = pApp; p; p = p->get_parent()) {
        if (const CLI::Option* pOption = p->get_option_no_throw(strName)) return pOption;
    }
    return nullptr;
}

std::vector<std::string> OptionNames(const CLI::App* pApp) {
    std::vector<std::string> rc;
    for (const CLI::App* p = pApp; p; p = p->get_parent()) {
        for (const CLI::Option* pOption : p->get_options()) {
            if (pOption->get_group().empty()) continue;  // hidden ones are not offered
            for (const auto& s : pOption->get_lnames()) rc.push_back("--" + s);
        }
    }
    return rc;
}

}  // namespace

size_t VexoCuaEditDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> rcPrev(b.size() + 1), rcCur(b.size() + 1);
    // Turning an empty prefix of a into j characters of b takes j insertions. Two rows are enough,
    // because each cell needs only the row above and its left neighbour.
    for (size_t j = 0; j <= b.size(); ++j) rcPrev[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        rcCur[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            rcCur[j] = std::min(
                {rcPrev[j] + 1, rcCur[j - 1] + 1, rcPrev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
        }
        std::swap(rcPrev, rcCur);
    }
    // The last swap left the finished row in rcPrev; when a is empty this is still the first row,
    // giving b.size().
    return rcPrev[b.size()];
}

std::string VexoCuaUnknownWord(CLI::App& root, int argc, const char* const* argv) {
    const CLI::App* pApp = &root;
    for (int i = 1; i < argc; ++i) {
        const std::string strWord = argv[i];
        if (strWord == "--") break;
        if (strWord.size() > 1 && strWord[0] == '-') {
            // "--name=value" is looked up as "--name"; without '=' find gives npos and substr
            // keeps the whole word.
            const std::string strName = strWord.substr(0, strWord.find('='));
            const CLI::Option* pOption = FindOption(pApp, strName);
            if (!pOption) {
                std::string strMessage =
                    "unknown option '" + strName + "' for `" + CommandPath(pApp) + "`";
                const std::string strNear = Nearest(strName, OptionNames(pApp));
                if (!strNear.empty()) strMessage += "; did you mean '" + strNear + "'?";
                return strMessage + " (see `" + CommandPath(pApp) + " --help`)";
            }
            // Its value, when it takes one and it is not given with '='.
            if (pOption->get_items_expected_max() > 0 && strWord.find('=') == std::string::npos &&
                !(pOption->get_expected_max() == 0))
                ++i;
            continue;
        }
        // The filter matters: without one, CLI11 returns the subcommands already parsed instead of
        // those defined.
        const auto rcSubs = pApp->get_subcommands([](const CLI::App*) { return true; });
        const auto it = std::find_if(rcSubs.begin(), rcSubs.end(),
                                     [&](const CLI::App* p) { return p->get_name() == strWord; });
        if (it != rcSubs.end()) {
            pApp = *it;
            continue;
        }
        // A command with subcommands and no arguments of its own: a mistyped command.
        if (!rcSubs.empty() && pApp->get_require_subcommand_min() > 0) {
            std::vector<std::string> rcNames;
            rcNames.reserve(rcSubs.size());
            for (const CLI::App* p : rcSubs) rcNames.push_back(p->get_name());
            std::string strMessage = "unknown command '" + strWord + "'";
            if (pApp != &root) strMessage += " of `" + CommandPath(pApp) + "`";
            const std::string strNear = Nearest(strWord, rcNames);
            if (!strNear.empty()) strMessage += "; did you mean '" + strNear + "'?";
            return strMessage + " (see `" + CommandPath(pApp) + " --help`)";
        }
    }
    return std::string();
}
