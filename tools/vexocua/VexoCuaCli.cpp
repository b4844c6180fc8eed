// The command line of vexocua: every command with its options, help text and
// examples.
#include <CLI/CLI.hpp>

#include "VexoCuaApp.h"
#include "VexoCuaStatus.h"
#include "VexoCuaSuggest.h"

namespace {

const char kVersion[] = "vexocua 0.1.0";

// The options that name where one secret comes from. A secret given on the
// command line itself would be visible to every user in the process list, so
// --NAME VALUE is accepted by the parser only to be refused with a hint.
void AddSecret(CLI::App* pCmd, const std::string& strName, const std::string& strWhat,
               CVexoCuaSecretSource& source, std::vector<std::string>& rcRefused) {
    // Both forms only record where the secret comes from; nothing is read while parsing. With
    // strName "password" the options become --password-file and --password-stdin, and the name
    // alone becomes the refused --password.
    CLI::Option* pFile = pCmd->add_option("--" + strName + "-file", source.m_strFile,
                                          "Read the " + strWhat +
                                              " from the first line of FILE ('-': standard input)")
                             ->type_name("FILE");
    CLI::Option* pStdin = pCmd->add_flag("--" + strName + "-stdin", source.m_bStdin,
                                         "Read the " + strWhat + " from a line of standard input");
    // The exclusion works in both directions, so --password-file together with --password-stdin is
    // a usage error in either order. It covers the two sources of one secret only: two secrets may
    // both come from standard input, as in the login example with --password-stdin and
    // --new-password-stdin.
    pFile->excludes(pStdin);
    // Whatever is given here lands in rcRefused, the one vector that the secrets of all commands
    // share, and Parse refuses the run when it is not empty. Without this option the parser would
    // only report an unknown option. The empty group keeps it out of --help. It takes one word at
    // most per use; a vector option would otherwise go on taking the words that follow, such as a
    // user name.
    pCmd->add_option("--" + strName, rcRefused)->group("")->expected(0, 1)->allow_extra_args(false);
}

// Serves login and `sso get`, the two commands that take a proxy on the command line. Each passes
// a struct of its own for the settings, while a refused --proxy-password goes to the vector shared
// with the other secrets.
void AddProxy(CLI::App* pCmd, CVexoCuaProxyOptions& proxy, std::vector<std::string>& rcRefused) {
    const std::string strGroup = "Proxy";
    pCmd->add_option("--proxy", proxy.m_strAddress, "Proxy address, for example http://proxy:8080")
        ->type_name("ADDRESS")
        ->group(strGroup);
    pCmd->add_option("--proxy-user", proxy.m_strUser, "User name for the proxy")
        ->type_name("NAME")
        ->group(strGroup);
    pCmd->add_option("--proxy-domain", proxy.m_strDomain, "Domain for the proxy")
        ->type_name("DOMAIN")
        ->group(strGroup);
    AddSecret(pCmd, "proxy-password", "proxy password", proxy.m_password, rcRefused);
}

// The value name shown in --help for the switches. type_name is display only and checks nothing,
// so a word other than on or off still gets through the parser; a value that the parser must
// refuse needs check(), as --check-interval and --setting have.
const char kSwitch[] = "on|off";

// The options that `users change` and `users update` have in common. Each caller passes its own
// field struct, so the same option fills a different part of the options. An option added here
// turns up in both commands and must not repeat a name that one of them adds itself: CLI11 throws
// on a duplicate name, and as the options are defined in the constructor, no command could then
// run.
void AddUserFields(CLI::App* pCmd, CVexoCuaUserFields& f, std::vector<std::string>& rcRefused) {
    pCmd->add_option("--name", f.m_strName, "New user name (renames the user)")->type_name("NAME");
    pCmd->add_flag("--update-key-name", f.m_bUpdateKeyName,
                   "Let the service give the user a new key name with the new name (implied "
                   "by a new --name)");
    pCmd->add_option("--display-name", f.m_strDisplayName, "New display name")->type_name("TEXT");
    pCmd->add_option("--reading", f.m_strReading, "New reading (furigana) of the display name")
        ->type_name("TEXT");
    pCmd->add_option("--email", f.m_strEmail, "New e-mail address")->type_name("ADDRESS");
    pCmd->add_option("--authority", f.m_strAuthority, "New authority")
        ->type_name("administrator|intermediate|general");
    pCmd->add_option("--data-access", f.m_strDataAccess, "New data access")
        ->type_name("all|limited");
    pCmd->add_option("--new-device-notification", f.m_strNewDeviceNotification,
                     "Notify logins from a new device")
        ->type_name(kSwitch);
    pCmd->add_option("--password-change-request", f.m_strPasswordChangeRequest,
                     "Ask the user to change the password")
        ->type_name(kSwitch);
    pCmd->add_option("--lock", f.m_strLock, "Lock or unlock the account")->type_name(kSwitch);
    pCmd->add_option("--idp-name-id", f.m_strIdpNameId, "New name id at the identity provider")
        ->type_name("ID");
    pCmd->add_option("--vantel-login", f.m_strVantelLogin, "Allow the login with a Vantel account")
        ->type_name(kSwitch);
    AddSecret(pCmd, "old-password", "user's current password", f.m_oldPassword, rcRefused);
    AddSecret(pCmd, "new-password", "new password", f.m_newPassword, rcRefused);
    pCmd->add_flag("--set-password", f.m_bNewPassword, "Ask for a new password on the terminal");
}

// bRequired decides between the two uses of the filter: `history list` passes false, and --help
// then names a default for each day; `history delete` passes true, so that both ends of the range
// have to be given and a deletion never rests on defaults. The defaults are only named here: the
// parser does not fill them in, it leaves the members as they were.
void AddHistoryFilter(CLI::App* pCmd, CVexoCuaHistoryFilter& filter, bool bRequired) {
    CLI::Option* pFrom =
        pCmd->add_option("--from", filter.m_strFrom,
                         "First day (YYYY-MM-DD, or with hh:mm[:ss])" +
                             std::string(bRequired ? "" : "; default: 30 days ago"))
            ->type_name("DATE");
    CLI::Option* pTo = pCmd->add_option("--to", filter.m_strTo,
                                        "Last day, included (YYYY-MM-DD, or with hh:mm[:ss])" +
                                            std::string(bRequired ? "" : "; default: today"))
                           ->type_name("DATE");
    if (bRequired) {
        pFrom->required();
        pTo->required();
    }
    pCmd->add_option("--account", filter.m_strAccount,
                     "Accounts: password (log in by password, the default) or sso")
        ->type_name("password|sso");
    pCmd->add_option("--user-key", filter.m_strUserKey, "Only this user's entries (name or key)")
        ->type_name("USER");
}

}  // namespace

// Ties the parser to this object: CLI11 keeps the addresses of members of m_options, and the
// actions capture this. The members are constructed before the body runs, so Define finds
// m_options and m_io ready, and the deleted copy operations keep the addresses good for the
// object's life.
CVexoCuaApp::CVexoCuaApp(CVexoCuaIO io) : m_io(io) {
    Define();
}

// Defined here, where CLI::App is a complete type, since the header only declares it and
// std::unique_ptr needs the full type to delete it.
CVexoCuaApp::~CVexoCuaApp() = default;

// The action reads m_options when it is called, not when it is made. That matters because it is
// made in the constructor, while the options are still at their defaults, and called from Execute
// after the parser has filled them.
std::function<int()> CVexoCuaApp::Runs(VexoCuaCommand fnCommand) {
    return [this, fnCommand]() { return fnCommand(m_options, m_io); };
}

CLI::App* CVexoCuaApp::AddCommand(CLI::App* pParent, const std::string& strName,
                                  const std::string& strHelp, const std::string& strExamples,
                                  std::function<int()> fnAction) {
    CLI::App* pCmd = pParent->add_subcommand(strName, strHelp);
    // Options that a command does not know are passed up to its parent, so the global --json works
    // after the command too: in `vexocua users list --json` the flag is handed from list to users
    // and on to the program, which owns it.
    pCmd->fallthrough();
    pCmd->footer("\nExamples:\n" + strExamples);
    if (fnAction) {
        std::string strPath = strName;
        // Builds the path from the parents' names and stops before the program itself, which has
        // no parent. For list under users the loop adds one name and gives "users list"; for login
        // the parent is already the program, so the loop does nothing and the path is "login".
        for (CLI::App* p = pParent; p && p->get_parent(); p = p->get_parent()) {
            strPath = p->get_name() + " " + strPath;
        }
        // CLI11 calls this after the whole line has been parsed and checked, so a parse error
        // leaves no action behind. It only records the choice; the command runs in Execute.
        // Running it here would put it inside the try block of Parse, ahead of the check for
        // secrets on the command line.
        pCmd->callback([this, strPath, fnAction = std::move(fnAction)]() {
            m_strCommand = strPath;
            m_fnAction = fnAction;
        });
    } else {
        // Without an action the command is a family that only holds subcommands, so `vexocua
        // users` alone is a usage error.
        pCmd->require_subcommand(1);
    }
    return pCmd;
}

void CVexoCuaApp::Define() {
    m_pCli = std::make_unique<CLI::App>(
        "vexocua: log in to the authentication service, hold the login for a session, and "
        "administer users, workgroups and settings of a group.",
        "vexocua");
    CLI::App& app = *m_pCli;
    // Exactly one command a run. The upper limit has a second effect: once a command has been
    // found, later words are no longer matched against the command names, so a user may be named
    // like one, as in `vexocua logout-user status`.
    app.require_subcommand(1);
    app.set_version_flag("--version", kVersion);
    app.add_flag("--json", m_options.m_bJson, "Print results as JSON (for scripts)");
    // The statuses are written out as text here, so a change of the VEXOCUA_EXIT_ values or of the
    // cases that lead to them has to be repeated in this footer.
    app.footer(
        "\nExit status: 0 done, 1 local failure, 2 usage error, 3 refused by the service or the "
        "library,\n4 service unreachable (EVX123, EVX124, EVX125), 5 not logged in (EVX110),\n"
        "6 outside service hours or in maintenance (EVX107, EVX108).\n"
        "`login -- COMMAND` ends with COMMAND's status.\n\n"
        "Examples:\n"
        "  vexocua login -g tenant-a -u alice -- myapp --open report\n"
        "  vexocua login -g tenant-a -u alice --background && vexocua whoami\n"
        "  vexocua users list --login-state\n"
        "  vexocua --json workgroups list\n");
    // In this order in --help.
    DefineLogin();
    DefineSessionCommands();
    DefineUsers();
    DefineWorkgroups();
    DefinePolicy();
    DefineSso();
    DefineGrants();
    DefineHistory();
}

// The login command: log in and hold the login.
void CVexoCuaApp::DefineLogin() {
    CLI::App& app = *m_pCli;
    // A reference, not a copy: CLI11 keeps the address of each variable bound below and writes to
    // it during the parse, after this function has returned. What is bound must therefore live in
    // m_options, never in a local variable. The same holds for the other functions that define a
    // command family.
    CVexoCuaOptions& o = m_options;
    CLI::App* pLogin = AddCommand(
        &app, "login",
        "Log in and hold the login while COMMAND runs (or in the background); log out after",
        "  vexocua login -g tenant-a -u alice -- myapp\n"
        "  vexocua login -g tenant-a -u alice --password-file ~/.alice.pw -- ./report.sh\n"
        "  printf '%s\\n%s\\n' \"$OLD\" \"$NEW\" | vexocua login -g tenant-a -u bob "
        "--password-stdin --change-password --new-password-stdin -- true\n"
        "  vexocua login -g tenant-a --saml-response response.xml --background\n"
        "  vexocua login -g tenant-a --sso -- myapp\n"
        "  vexocua login -g tenant-a -u alice --offline --background\n",
        Runs(VexoCuaLogin));
    pLogin
        ->add_option("-g,--group", o.m_login.m_strGroup,
                     "Group name (default: `vexocua config set group`, else asked on a terminal)")
        ->type_name("GROUP");
    pLogin
        ->add_option("-u,--user", o.m_login.m_strUser,
                     "User name, not for a SAML login (default: `vexocua config set user`, else "
                     "asked on a terminal)")
        ->type_name("USER");
    AddSecret(pLogin, "password", "password", o.m_login.m_password, o.m_rcPasswordOnCommandLine);
    pLogin->add_flag("--change-password", o.m_login.m_bChangePassword,
                     "Change the password while logging in");
    AddSecret(pLogin, "new-password", "new password", o.m_login.m_newPassword,
              o.m_rcPasswordOnCommandLine);
    pLogin
        ->add_option("--saml-response", o.m_login.m_strSamlResponseFile,
                     "Log in by single sign-on with the SAML response in FILE ('-': standard "
                     "input)")
        ->type_name("FILE");
    pLogin
        ->add_option("--idp-cert", o.m_login.m_strIdpCertFile,
                     "Certificate of the identity provider, for --offline with --saml-response")
        ->type_name("FILE");
    VexoCuaAddSsoOptions(pLogin, o.m_login.m_sso);
    pLogin->add_flag("--offline", o.m_login.m_bOffline,
                     "When the service cannot be used and the login cache can, log in from it");
    pLogin->add_flag("--background", o.m_login.m_bBackground,
                     "Hold the login in a detached process until `vexocua logout` or the "
                     "service ends it");
    // capture_default_str puts the value that m_nCheckSeconds has at this moment into --help, so
    // the default comes from CVexoCuaOptions, not from here. Both ends of the range are allowed: 0
    // stands for no checks, 86400 seconds is one day, and 86401 is a usage error.
    pLogin
        ->add_option("--check-interval", o.m_login.m_nCheckSeconds,
                     "Seconds between checks that the service still knows the login (0: never)")
        ->capture_default_str()
        ->type_name("SECONDS")
        ->check(CLI::Range(0, 86400));
    AddProxy(pLogin, o.m_login.m_proxy, o.m_rcPasswordOnCommandLine);
    // Collects all remaining words in order. The `--` before them ends option parsing, so the
    // command's own options reach it untouched: `login -g tenant-a -- myapp --open report` gives
    // the list myapp, --open, report. Without `--` the parser would try --open as an option of
    // vexocua and fail.
    pLogin
        ->add_option("command", o.m_login.m_rcCommand,
                     "The command to run with the login, after `--` (default: $SHELL)")
        ->type_name("COMMAND...");
}

// The commands of the held login: logout, logout-user, whoami, proxy, status, passwd;
// and doctor, which needs none.
void CVexoCuaApp::DefineSessionCommands() {
    CLI::App& app = *m_pCli;
    CVexoCuaOptions& o = m_options;
    AddCommand(&app, "logout", "End the session's login, at the service and in the session",
               "  vexocua logout\n", Runs(VexoCuaLogout));
    CLI::App* pLogoutUser =
        AddCommand(&app, "logout-user", "End the logins of a user at the service",
                   "  vexocua logout-user alice\n", Runs(VexoCuaLogoutUser));
    pLogoutUser->add_option("user", o.m_logoutUser.m_strUser, "User name (or key)")->required();

    CLI::App* pWhoami =
        AddCommand(&app, "whoami", "Show the logged-in user of this session",
                   "  vexocua whoami\n  vexocua --json whoami\n  vexocua whoami --service\n",
                   Runs(VexoCuaWhoami));
    pWhoami->add_flag("--service", o.m_whoami.m_bService,
                      "Also ask the service for the user's data access");

    CLI::App* pProxy = AddCommand(&app, "proxy", "Show the proxy settings of the session's login",
                                  "  vexocua proxy\n  vexocua --json proxy\n", Runs(VexoCuaProxy));
    pProxy->add_flag("--show-password", o.m_proxy.m_bShowPassword,
                     "Print the proxy password instead of hiding it");

    AddCommand(&app, "status", "Ask the service about the login's time-out",
               "  vexocua status\n  vexocua --json status\n", Runs(VexoCuaStatus));

    CLI::App* pPasswd =
        AddCommand(&app, "passwd", "Change the logged-in user's password",
                   "  vexocua passwd\n"
                   "  printf '%s\\n%s\\n' \"$OLD\" \"$NEW\" | vexocua passwd --old-password-stdin "
                   "--new-password-stdin\n",
                   Runs(VexoCuaPasswd));
    AddSecret(pPasswd, "old-password", "current password", o.m_passwd.m_oldPassword,
              o.m_rcPasswordOnCommandLine);
    AddSecret(pPasswd, "new-password", "new password", o.m_passwd.m_newPassword,
              o.m_rcPasswordOnCommandLine);

    CLI::App* pConfig =
        AddCommand(&app, "config", "The tool's defaults in ~/.config/vexo/vexocua.conf",
                   "  vexocua config set group tenant-a\n  vexocua config get\n", nullptr);
    CLI::App* pConfigSet =
        AddCommand(pConfig, "set", "Set a default (group, user); an empty value removes it",
                   "  vexocua config set group tenant-a\n  vexocua config set user alice\n",
                   Runs(VexoCuaConfigSet));
    pConfigSet->add_option("key", o.m_config.m_strKey, "group or user")->required();
    // An empty word counts as given, so `config set user ''` meets the requirement, while leaving
    // the value out is a usage error.
    pConfigSet->add_option("value", o.m_config.m_strValue, "The value")->required();
    AddCommand(pConfig, "get", "Show the defaults", "  vexocua config get\n",
               Runs(VexoCuaConfigGet));

    AddCommand(&app, "doctor",
               "Check the way to the service: configuration, address, DNS, TCP, TLS, "
               "/healthz and the clock",
               "  vexocua doctor\n  VEXO_AUTH_LOG=debug vexocua whoami --service\n",
               Runs(VexoCuaDoctor));
}

// users: list, show, change, update, reset.
void CVexoCuaApp::DefineUsers() {
    CLI::App& app = *m_pCli;
    CVexoCuaOptions& o = m_options;
    CLI::App* pUsers =
        AddCommand(&app, "users", "The group's users",
                   "  vexocua users list\n  vexocua users list --login-state\n", nullptr);
    CLI::App* pUsersList = AddCommand(pUsers, "list", "List the group's users",
                                      "  vexocua users list\n  vexocua users list --login-state\n"
                                      "  vexocua users list --detail --name alice --name bob\n"
                                      "  vexocua --json users list --detail\n",
                                      Runs(VexoCuaUsersList));
    CLI::Option* pLoginState = pUsersList->add_flag("--login-state", o.m_usersList.m_bLoginState,
                                                    "With each user's login state");
    CLI::Option* pDetail = pUsersList->add_flag("--detail", o.m_usersList.m_bDetail,
                                                "With each user's tax-accountant detail");
    pLoginState->excludes(pDetail);
    // Every use adds to the list, and one use may take several words: `--name alice --name bob`
    // and `--name alice bob` both give two names.
    pUsersList->add_option("--name", o.m_usersList.m_rcNames, "With --detail: only these users")
        ->type_name("NAME");

    CLI::App* pUsersShow = AddCommand(
        pUsers, "show", "Show one user of the group",
        "  vexocua users show alice\n  vexocua --json users show alice\n", Runs(VexoCuaUsersShow));
    pUsersShow->add_option("user", o.m_usersShow.m_strUser, "User name (or key)")->required();

    CLI::App* pUsersChange = AddCommand(
        pUsers, "change",
        "Change a user's information (self service; the service decides what is allowed)",
        "  vexocua users change alice --display-name 'Alice Liddell' --email alice@example.com\n"
        "  vexocua users change alice --name alice2\n"
        "  vexocua users change seat001 --set-password\n"
        "  vexocua users change carol --sso --old-idp-name-id carol@idp --idp-name-id c@idp\n",
        Runs(VexoCuaUsersChange));
    pUsersChange->add_option("user", o.m_usersChange.m_strUser, "User name (or key)")->required();
    AddUserFields(pUsersChange, o.m_usersChange.m_fields, o.m_rcPasswordOnCommandLine);
    pUsersChange->add_flag("--sso", o.m_usersChange.m_bSsoUser,
                           "The user logs in by single sign-on and is named by --old-idp-name-id");
    // Separate from --idp-name-id of the shared fields, which is the new id: in the last example
    // above carol@idp is the old one and c@idp the new one.
    pUsersChange
        ->add_option("--old-idp-name-id", o.m_usersChange.m_strOldIdpNameId,
                     "The SSO user's current name id at the identity provider")
        ->type_name("ID");

    CLI::App* pUsersUpdate =
        AddCommand(pUsers, "update", "Change a user and the tax-accountant detail (administrators)",
                   "  vexocua users update bob --authority intermediate --lock off\n"
                   "  vexocua users update bob --office-id 0042 --user-type 2\n"
                   "  vexocua users update bob --detail-only --etax-id E123\n"
                   "  vexocua users update bob --new-password-file bob.pw\n",
                   Runs(VexoCuaUsersUpdate));
    pUsersUpdate->add_option("user", o.m_usersUpdate.m_strUser, "User name (or key)")->required();
    AddUserFields(pUsersUpdate, o.m_usersUpdate.m_fields, o.m_rcPasswordOnCommandLine);
    // Must stay a reference: a copy would be bound in place of the member and be gone when this
    // function returns.
    CVexoCuaDetailFields& d = o.m_usersUpdate.m_detail;
    const std::string strDetail = "Tax-accountant detail";
    pUsersUpdate->add_option("--office-id", d.m_strOfficeId, "Office id")
        ->type_name("ID")
        ->group(strDetail);
    pUsersUpdate->add_option("--user-type", d.m_strUserType, "Kind of user")
        ->type_name("1|2|4|other")
        ->group(strDetail);
    pUsersUpdate->add_option("--etax-id", d.m_strEtaxId, "User id for national tax e-filing")
        ->type_name("ID")
        ->group(strDetail);
    pUsersUpdate->add_option("--ltax-id", d.m_strLtaxId, "User id for local tax e-filing")
        ->type_name("ID")
        ->group(strDetail);
    pUsersUpdate->add_option("--registration-no", d.m_strRegistrationNo, "Registration number")
        ->type_name("NUMBER")
        ->group(strDetail);
    pUsersUpdate
        ->add_flag("--detail-only", o.m_usersUpdate.m_bDetailOnly,
                   "Change only the tax-accountant detail")
        ->group(strDetail);

    CLI::App* pUsersReset = AddCommand(
        pUsers, "reset", "Reset a user's information for a new person under a new name",
        "  vexocua users reset seat003 erin\n  vexocua users reset seat002 dave --with-detail\n",
        Runs(VexoCuaUsersReset));
    // Positionals are filled in the order in which they are added. In `users reset seat003 erin`
    // seat003 is the user that is reset and erin the new name; swapping the two definitions would
    // swap the meaning of the words.
    pUsersReset->add_option("old-name", o.m_usersReset.m_strOldName, "Current user name")
        ->required();
    pUsersReset->add_option("new-name", o.m_usersReset.m_strNewName, "New user name")->required();
    pUsersReset->add_flag("--with-detail", o.m_usersReset.m_bWithDetail,
                          "Reset the tax-accountant detail too");
}

// workgroups: list, members, add, rename, delete, add-member, remove-member.
void CVexoCuaApp::DefineWorkgroups() {
    CLI::App& app = *m_pCli;
    CVexoCuaOptions& o = m_options;
    // The subcommands below, apart from list, share the one struct m_workgroup. They can do so
    // because a run takes exactly one of them, so the parser sets only the members that this one
    // binds.
    CLI::App* pWg =
        AddCommand(&app, "workgroups", "The group's workgroups",
                   "  vexocua workgroups list\n  vexocua workgroups add sales\n", nullptr);
    CLI::App* pWgList =
        AddCommand(pWg, "list", "List workgroups",
                   "  vexocua workgroups list\n  vexocua workgroups list --user alice\n"
                   "  vexocua workgroups list --with-users\n"
                   "  vexocua --json workgroups list --with-users --name sales\n",
                   Runs(VexoCuaWorkgroupsList));
    CLI::Option* pWgUser =
        pWgList
            ->add_option("--user", o.m_workgroupsList.m_strUser, "Only the workgroups of this user")
            ->type_name("NAME");
    CLI::Option* pWgWith = pWgList->add_flag("--with-users", o.m_workgroupsList.m_bWithUsers,
                                             "With each workgroup's members");
    pWgUser->excludes(pWgWith);
    pWgList
        ->add_option("--name", o.m_workgroupsList.m_rcNames,
                     "With --with-users: only these workgroups")
        ->type_name("WORKGROUP");

    CLI::App* pWgMembers =
        AddCommand(pWg, "members", "List the members of a workgroup",
                   "  vexocua workgroups members sales\n", Runs(VexoCuaWorkgroupsMembers));
    pWgMembers->add_option("workgroup", o.m_workgroup.m_strWorkgroup, "Workgroup name (or key)")
        ->required();

    CLI::App* pWgAdd = AddCommand(pWg, "add", "Create a workgroup",
                                  "  vexocua workgroups add sales --display-name 'Sales team'\n",
                                  Runs(VexoCuaWorkgroupsAdd));
    pWgAdd->add_option("workgroup", o.m_workgroup.m_strWorkgroup, "Workgroup name (or key)")
        ->required();
    pWgAdd
        ->add_option("--display-name", o.m_workgroup.m_strDisplayName,
                     "Display name (default: the name)")
        ->type_name("TEXT");

    CLI::App* pWgRename = AddCommand(pWg, "rename", "Give a workgroup a new display name",
                                     "  vexocua workgroups rename sales 'Sales and marketing'\n",
                                     Runs(VexoCuaWorkgroupsRename));
    pWgRename->add_option("workgroup", o.m_workgroup.m_strWorkgroup, "Workgroup name (or key)")
        ->required();
    pWgRename->add_option("display-name", o.m_workgroup.m_strDisplayName, "New display name")
        ->required();

    CLI::App* pWgDelete =
        AddCommand(pWg, "delete", "Delete a workgroup, or all of them",
                   "  vexocua workgroups delete sales\n  vexocua workgroups delete --all --yes\n",
                   Runs(VexoCuaWorkgroupsDelete));
    // Not required, since --all takes its place. The exclusion below refuses the name and --all
    // together; a line with neither still gets through the parser, so that case is up to the
    // command.
    CLI::Option* pWgName =
        pWgDelete->add_option("workgroup", o.m_workgroup.m_strWorkgroup, "Workgroup name");
    CLI::Option* pWgAll =
        pWgDelete->add_flag("--all", o.m_workgroup.m_bAll, "Delete every workgroup of the group");
    pWgName->excludes(pWgAll);
    pWgDelete->add_flag("--yes", o.m_workgroup.m_bYes, "Confirm --all");

    CLI::App* pWgAddMember = AddCommand(pWg, "add-member", "Add a user to a workgroup",
                                        "  vexocua workgroups add-member sales alice\n",
                                        Runs(VexoCuaWorkgroupsAddMember));
    pWgAddMember->add_option("workgroup", o.m_workgroup.m_strWorkgroup, "Workgroup name")
        ->required();
    pWgAddMember->add_option("user", o.m_workgroup.m_strUser, "User name (or key)")->required();

    CLI::App* pWgRemove =
        AddCommand(pWg, "remove-member", "Remove a user from a workgroup, or from all of them",
                   "  vexocua workgroups remove-member sales alice\n"
                   "  vexocua workgroups remove-member --all-workgroups alice\n",
                   Runs(VexoCuaWorkgroupsRemoveMember));
    pWgRemove->add_flag("--all-workgroups", o.m_workgroup.m_bAll,
                        "Remove the user from every workgroup (give only the user)");
    // One list instead of two positionals, because the meaning of the first word depends on
    // --all-workgroups: `sales alice` is a workgroup and a user, `alice` with the flag is a user
    // alone. The parser checks only the count, so no word and three words are usage errors, but it
    // does not compare the count with the flag.
    pWgRemove
        ->add_option("names", o.m_workgroup.m_rcNames,
                     "WORKGROUP USER, or USER alone with --all-workgroups")
        ->expected(1, 2)
        ->type_name("[WORKGROUP] USER")
        ->required();
}

// policy: get, set.
void CVexoCuaApp::DefinePolicy() {
    CLI::App& app = *m_pCli;
    CVexoCuaOptions& o = m_options;
    CLI::App* pPolicy =
        AddCommand(&app, "policy", "The group's password policy",
                   "  vexocua policy get\n  vexocua policy set --history 5\n", nullptr);
    AddCommand(pPolicy, "get", "Show the password policy",
               "  vexocua policy get\n  vexocua --json policy get\n", Runs(VexoCuaPolicyGet));
    CLI::App* pPolicySet =
        AddCommand(pPolicy, "set", "Change the password policy; values not given stay as they are",
                   "  vexocua policy set --history 5 --expiry-months 6 --lock-count 5\n"
                   "  vexocua policy set --notify on --email1 security@example.com\n"
                   "  vexocua policy set --email2 ''\n",
                   Runs(VexoCuaPolicySet));
    pPolicySet
        ->add_option("--history", o.m_policySet.m_nHistory,
                     "Earlier passwords that may not be used again")
        ->type_name("N");
    pPolicySet
        ->add_option("--expiry-months", o.m_policySet.m_nExpiryMonths,
                     "Months a password stays valid")
        ->type_name("N");
    pPolicySet
        ->add_option("--lock-count", o.m_policySet.m_nLockCount,
                     "Wrong passwords that lock an account")
        ->type_name("N");
    pPolicySet->add_option("--notify", o.m_policySet.m_strNotify, "Notify logins from a new device")
        ->type_name(kSwitch);
    pPolicySet
        ->add_option("--email1", o.m_policySet.m_strEmail1,
                     "First address for the notification ('' clears it)")
        ->type_name("ADDRESS");
    pPolicySet
        ->add_option("--email2", o.m_policySet.m_strEmail2,
                     "Second address for the notification ('' clears it)")
        ->type_name("ADDRESS");
}

// sso: get, set.
void CVexoCuaApp::DefineSso() {
    CLI::App& app = *m_pCli;
    CVexoCuaOptions& o = m_options;
    CLI::App* pSso = AddCommand(&app, "sso", "The group's single sign-on settings",
                                "  vexocua sso get\n  vexocua sso get --group tenant-a\n", nullptr);
    CLI::App* pSsoGet =
        AddCommand(pSso, "get",
                   "Show the SSO settings of the logged-in group, or of any group without a login",
                   "  vexocua sso get\n  vexocua sso get --group tenant-a\n"
                   "  vexocua --json sso get --group tenant-a --pem\n",
                   Runs(VexoCuaSsoGet));
    pSsoGet->add_option("-g,--group", o.m_ssoGet.m_strGroup, "Look the group up without a login")
        ->type_name("GROUP");
    pSsoGet->add_flag("--pem", o.m_ssoGet.m_bPem, "Also print the certificate as PEM");
    AddProxy(pSsoGet, o.m_ssoGet.m_proxy, o.m_rcPasswordOnCommandLine);
    CLI::App* pSsoSet =
        AddCommand(pSso, "set", "Change the SSO settings; values not given stay as they are",
                   "  vexocua sso set --use on --issuer https://idp.example.com --url "
                   "https://idp.example.com/sso --cert-key-file idp-cert.pem\n"
                   "  vexocua sso set --use off\n",
                   Runs(VexoCuaSsoSet));
    pSsoSet->add_option("--use", o.m_ssoSet.m_strUse, "The group logs in by SSO")
        ->type_name(kSwitch);
    pSsoSet->add_option("--issuer", o.m_ssoSet.m_strIssuer, "Issuer of the identity provider")
        ->type_name("TEXT");
    pSsoSet->add_option("--url", o.m_ssoSet.m_strUrl, "URL of the identity provider")
        ->type_name("URL");
    // Only the file's name is stored here; the parser neither opens the file nor checks that it
    // exists, so a wrong name passes the parse.
    pSsoSet
        ->add_option("--cert-key-file", o.m_ssoSet.m_strCertKeyFile,
                     "Public key of the identity provider's certificate, from FILE")
        ->type_name("FILE");
}

// grants: apps, tools, show, set.
void CVexoCuaApp::DefineGrants() {
    CLI::App& app = *m_pCli;
    CVexoCuaOptions& o = m_options;
    CLI::App* pGrants =
        AddCommand(&app, "grants", "Grants of the group's services to users",
                   "  vexocua grants apps\n  vexocua grants show app.ledger\n", nullptr);
    // A lambda instead of Runs, because VexoCuaGrantsList takes a third parameter and so does not
    // fit the function type VexoCuaCommand. The flag alone tells the two listings apart: false for
    // applications, true for tools.
    AddCommand(pGrants, "apps", "List the application services and their grants",
               "  vexocua grants apps\n  vexocua --json grants apps\n",
               [this]() { return VexoCuaGrantsList(m_options, m_io, false); });
    AddCommand(pGrants, "tools", "List the tool services and their grants",
               "  vexocua grants tools\n",
               [this]() { return VexoCuaGrantsList(m_options, m_io, true); });
    CLI::App* pGrantsShow =
        AddCommand(pGrants, "show", "Show one service's grants and its users",
                   "  vexocua grants show app.ledger\n", Runs(VexoCuaGrantsShow));
    pGrantsShow->add_option("service", o.m_grants.m_strService, "Service key name")->required();
    CLI::App* pGrantsSet = AddCommand(
        pGrants, "set", "Change one service's grant setting and add or remove grants",
        "  vexocua grants set app.ledger --add-authority intermediate --add-workgroup sales\n"
        "  vexocua grants set app.ledger --setting listed --remove-user alice,bob\n",
        Runs(VexoCuaGrantsSet));
    pGrantsSet->add_option("service", o.m_grants.m_strService, "Service key name")->required();
    // The words are compared exactly, so `Listed` or 5 is a usage error. A name and its number are
    // both accepted and passed on as typed; the parser does not turn one into the other.
    pGrantsSet
        ->add_option("--setting", o.m_grants.m_strSetting,
                     "Grant setting: everyone (1), nobody (2), listed (3: the listed tiers, "
                     "workgroups and users) or listed-users (4); default: as it is")
        ->type_name("SETTING")
        ->check(
            CLI::IsMember({"everyone", "nobody", "listed", "listed-users", "1", "2", "3", "4"}));
    // For this list and the five after it no delimiter is set, so the parser does not split at
    // commas: `--remove-user alice,bob` arrives as the single element "alice,bob", while
    // `--remove-user alice bob` arrives as two. Additions and withdrawals have lists of their own,
    // so one run can carry both.
    pGrantsSet
        ->add_option("--add-authority", o.m_grants.m_rcAddAuthority,
                     "Grant to these authority tiers")
        ->type_name("TIER,...");
    pGrantsSet
        ->add_option("--remove-authority", o.m_grants.m_rcRemoveAuthority,
                     "Withdraw from these authority tiers")
        ->type_name("TIER,...");
    pGrantsSet
        ->add_option("--add-workgroup", o.m_grants.m_rcAddWorkgroup,
                     "Grant to these workgroups (names or keys)")
        ->type_name("WORKGROUP,...");
    pGrantsSet
        ->add_option("--remove-workgroup", o.m_grants.m_rcRemoveWorkgroup,
                     "Withdraw from these workgroups (names or keys)")
        ->type_name("WORKGROUP,...");
    pGrantsSet
        ->add_option("--add-user", o.m_grants.m_rcAddUser, "Grant to these users (names or keys)")
        ->type_name("USER,...");
    pGrantsSet
        ->add_option("--remove-user", o.m_grants.m_rcRemoveUser,
                     "Withdraw from these users (names or keys)")
        ->type_name("USER,...");
}

// history: list, delete.
void CVexoCuaApp::DefineHistory() {
    CLI::App& app = *m_pCli;
    CVexoCuaOptions& o = m_options;
    CLI::App* pHistory = AddCommand(&app, "history", "The group's login history",
                                    "  vexocua history list\n", nullptr);
    CLI::App* pHistoryList = AddCommand(
        pHistory, "list", "List login-history entries",
        "  vexocua history list\n  vexocua history list --from 2026-12-01 --to 2026-12-22\n"
        "  vexocua --json history list --account sso --user-key carol\n",
        Runs(VexoCuaHistoryList));
    // List and delete bind the same filter. As with the workgroups, only one command is chosen in
    // a run, so their values do not mix.
    AddHistoryFilter(pHistoryList, o.m_history.m_filter, false);
    CLI::App* pHistoryDelete =
        AddCommand(pHistory, "delete", "Delete login-history entries",
                   "  vexocua history delete --from 2025-01-01 --to 2025-12-31 --yes\n",
                   Runs(VexoCuaHistoryDelete));
    AddHistoryFilter(pHistoryDelete, o.m_history.m_filter, true);
    // Required, so that a delete without --yes fails in the parser and its action is never
    // recorded.
    pHistoryDelete->add_flag("--yes", o.m_history.m_bYes, "Confirm the deletion")->required();
}

int CVexoCuaApp::Parse(int argc, const char* const* argv) {
    // Forgets the choice of an earlier call, so that after a parse error Execute finds no action
    // to run.
    m_strCommand.clear();
    m_fnAction = nullptr;
    try {
        m_pCli->parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 reports --help and --version by exceptions too. For these the search for a
        // mistyped word is skipped, as they are no mistakes; for an error an empty strUnknown
        // means that the search named nothing, and CLI11's own message is printed instead.
        const bool bHelp = dynamic_cast<const CLI::CallForHelp*>(&e) ||
                           dynamic_cast<const CLI::CallForAllHelp*>(&e) ||
                           dynamic_cast<const CLI::CallForVersion*>(&e);
        // A mistyped word is named, with the nearest that exists.
        const std::string strUnknown = bHelp ? "" : VexoCuaUnknownWord(*m_pCli, argc, argv);
        if (!strUnknown.empty()) return VexoCuaFail(m_io.m_err, VEXOCUA_EXIT_USAGE, strUnknown);
        // exit prints help and version on the output stream and errors on the error stream, and
        // returns 0 for the former. Its error numbers are CLI11's own, for example 106 for a
        // missing required option, so all of them are mapped to the one usage status that the
        // footer promises.
        const int nExit = m_pCli->exit(e, m_io.m_out, m_io.m_err);
        return nExit == 0 ? VEXOCUA_EXIT_OK : VEXOCUA_EXIT_USAGE;
    }
    // Reached only when the rest of the line has parsed. The callback has already recorded the
    // action by now, so a caller must obey the returned status and not go on to Execute.
    if (!m_options.m_rcPasswordOnCommandLine.empty()) {
        return VexoCuaFail(m_io.m_err, VEXOCUA_EXIT_USAGE,
                           "secrets are never taken from the command line, where other users "
                           "can see them: use --...-file FILE, --...-stdin or the prompt");
    }
    // The required subcommand already turns a line without a command into a parse error; this
    // keeps the promise that after -1 there is an action to run.
    if (!m_fnAction) {
        return VexoCuaFail(m_io.m_err, VEXOCUA_EXIT_USAGE, "no command given; see --help");
    }
    // Negative, as 0 is already the result after --help, so no exit status can be mistaken for it.
    return -1;
}

int CVexoCuaApp::Execute() {
    // Holds when no command has been recorded, for example when Execute is called before Parse.
    if (!m_fnAction) return VEXOCUA_EXIT_USAGE;
    return m_fnAction();
}

int CVexoCuaApp::Run(int argc, const char* const* argv) {
    const int nParsed = Parse(argc, argv);
    // The test must include 0: after --help or --version Parse returns 0 and nothing may run,
    // while -1 lets Execute go on.
    if (nParsed >= 0) return nParsed;
    return Execute();
}
