// The vexocua program: its command line (CLI11) and its commands, one for
// each public class of the library.
#pragma once

#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "VexoCuaOptions.h"

namespace CLI {
class App;
}

// The streams a run uses; tests hand in their own.
struct CVexoCuaIO {
    std::ostream& m_out;
    std::ostream& m_err;
    std::istream& m_in;
};

class CVexoCuaApp {
public:
    explicit CVexoCuaApp(CVexoCuaIO io);
    ~CVexoCuaApp();
    CVexoCuaApp(const CVexoCuaApp&) = delete;
    CVexoCuaApp& operator=(const CVexoCuaApp&) = delete;

    // Parses the command line. -1 when a command is ready to run; otherwise
    // the exit status to end with now (0 after --help, 2 for a usage error,
    // whose message is on the error stream).
    int Parse(int argc, const char* const* argv);
    // Runs the command that Parse chose and returns the exit status.
    int Execute();
    // Parse, then Execute.
    int Run(int argc, const char* const* argv);

    // The chosen command's path, for example "users list"; empty before Parse.
    const std::string& GetCommand() const { return m_strCommand; }
    const CVexoCuaOptions& GetOptions() const { return m_options; }
    CLI::App& GetCli() { return *m_pCli; }

private:
    // The command line, a function a command family, in the order of --help.
    void Define();
    void DefineLogin();
    void DefineSessionCommands();
    void DefineUsers();
    void DefineWorkgroups();
    void DefinePolicy();
    void DefineSso();
    void DefineGrants();
    void DefineHistory();
    using VexoCuaCommand = int (*)(const CVexoCuaOptions&, CVexoCuaIO&);
    // The action that runs fnCommand with the parsed options and the streams.
    std::function<int()> Runs(VexoCuaCommand fnCommand);
    // Adds a subcommand with its help text, examples and action.
    CLI::App* AddCommand(CLI::App* pParent, const std::string& strName, const std::string& strHelp,
                         const std::string& strExamples, std::function<int()> fnAction);

    CVexoCuaIO m_io;
    CVexoCuaOptions m_options;
    std::unique_ptr<CLI::App> m_pCli;
    std::string m_strCommand;
    std::function<int()> m_fnAction;
};

// The commands themselves (VexoCuaSession.cpp and one source per command
// family: VexoCuaUsers, VexoCuaWorkgroups, VexoCuaGroupSettings, VexoCuaGrants,
// VexoCuaHistory). Each returns the exit status and writes to the streams of io.
int VexoCuaLogin(const CVexoCuaOptions& options, CVexoCuaIO& io);
int VexoCuaLogout(const CVexoCuaOptions& options, CVexoCuaIO& io);
int VexoCuaLogoutUser(const CVexoCuaOptions& options, CVexoCuaIO& io);
int VexoCuaWhoami(const CVexoCuaOptions& options, CVexoCuaIO& io);
int VexoCuaProxy(const CVexoCuaOptions& options, CVexoCuaIO& io);
int VexoCuaStatus(const CVexoCuaOptions& options, CVexoCuaIO& io);
int VexoCuaPasswd(const CVexoCuaOptions& options, CVexoCuaIO& io);
int VexoCuaDoctor(const CVexoCuaOptions& options, CVexoCuaIO& io);
int VexoCuaConfigSet(const CVexoCuaOptions& options, CVexoCuaIO& io);
int VexoCuaConfigGet(const CVexoCuaOptions& options, CVexoCuaIO& io);

int VexoCuaUsersList(const CVexoCuaOptions& options, CVexoCuaIO& io);
int VexoCuaUsersShow(const CVexoCuaOptions& options, CVexoCuaIO& io);
int VexoCuaUsersChange(const CVexoCuaOptions& options, CVexoCuaIO& io);
int VexoCuaUsersUpdate(const CVexoCuaOptions& options, CVexoCuaIO& io);
int VexoCuaUsersReset(const CVexoCuaOptions& options, CVexoCuaIO& io);

int VexoCuaWorkgroupsList(const CVexoCuaOptions& options, CVexoCuaIO& io);
int VexoCuaWorkgroupsMembers(const CVexoCuaOptions& options, CVexoCuaIO& io);
int VexoCuaWorkgroupsAdd(const CVexoCuaOptions& options, CVexoCuaIO& io);
int VexoCuaWorkgroupsRename(const CVexoCuaOptions& options, CVexoCuaIO& io);
int VexoCuaWorkgroupsDelete(const CVexoCuaOptions& options, CVexoCuaIO& io);
int VexoCuaWorkgroupsAddMember(const CVexoCuaOptions& options, CVexoCuaIO& io);
int VexoCuaWorkgroupsRemoveMember(const CVexoCuaOptions& options, CVexoCuaIO& io);

int VexoCuaPolicyGet(const CVexoCuaOptions& options, CVexoCuaIO& io);
int VexoCuaPolicySet(const CVexoCuaOptions& options, CVexoCuaIO& io);
int VexoCuaSsoGet(const CVexoCuaOptions& options, CVexoCuaIO& io);
int VexoCuaSsoSet(const CVexoCuaOptions& options, CVexoCuaIO& io);
int VexoCuaGrantsList(const CVexoCuaOptions& options, CVexoCuaIO& io, bool bTools);
int VexoCuaGrantsShow(const CVexoCuaOptions& options, CVexoCuaIO& io);
int VexoCuaGrantsSet(const CVexoCuaOptions& options, CVexoCuaIO& io);
int VexoCuaHistoryList(const CVexoCuaOptions& options, CVexoCuaIO& io);
int VexoCuaHistoryDelete(const CVexoCuaOptions& options, CVexoCuaIO& io);
