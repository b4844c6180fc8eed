// The operator's read-and-inspect commands: show-config, status, list-groups,
// list-sessions, end-session. Each prints a table or, with --json, JSON.
#pragma once

#include "Store.h"

#include <CLI/CLI.hpp>

#include <functional>
#include <memory>
#include <string>

namespace vexoauthd {

struct CServiceSettings;

struct COperatorContext {
    // Adds a command with the options every command shares (bServe: also
    // every option of serve).
    std::function<CLI::App*(const std::string&, const std::string&, bool)> m_addCommand;
    // The settings of the file and the options; false after it has said why.
    std::function<bool(CServiceSettings&)> m_configure;
    // The configuration file that is read; empty: none.
    std::function<std::string()> m_configPath;
    // Opens the store the settings name; null after it has said why not.
    std::function<std::unique_ptr<CAuthStore>()> m_openStore;
    // The command's exit status.
    int* m_pExitStatus = nullptr;
};

// What holds the commands' options; keep it until the parse is over.
class COperatorCommandSet {
public:
    virtual ~COperatorCommandSet() = default;
};

// Adds the commands to app; what ctx points to must outlive the parse.
std::unique_ptr<COperatorCommandSet> AddOperatorCommands(CLI::App& app,
                                                         const COperatorContext& ctx);

// How many of the hashes were made at another argon2id cost than the one
// given (the ones that the next login renews).
int CountHashesAtOtherCost(const std::vector<CUserRow>& users, uint64_t nMemoryKiB,
                           uint64_t nIterations);

}  // namespace vexoauthd
