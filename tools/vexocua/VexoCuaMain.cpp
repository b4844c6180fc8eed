// vexocua: the command-line tool over the library's public classes.
#include <sys/ioctl.h>
#include <unistd.h>

#include <clocale>
#include <iostream>
#include <string>

#include "OccapClient.h"
#include "VexoCuaApp.h"
#include "VexoCuaHints.h"
#include "VexoCuaStatus.h"
#include "VexoCuaText.h"

int main(int argc, char** argv) {
    // The library's texts follow the locale's code page; the tool prints UTF-8.
    std::setlocale(LC_ALL, "");
    CVexoCuaIO io{std::cout, std::cerr, std::cin};
    CVexoCuaApp app(io);
    const int nParsed = app.Parse(argc, argv);
    if (nParsed >= 0) return nParsed;
    // Like every application of the family, the tool chooses the client
    // library's HTTPS backend (docs/client.md); without it every service call
    // fails as unreachable.
    std::string strError;
    COccapHttpsSettings settings;
    std::string strIgnored;
    const bool bSettings = OccapLoadHttpsSettings(settings, strIgnored);
    VexoCuaSetReporting(!VexoCuaMessagesAreJapanese(),
                        bSettings && settings.m_strServiceUrl.empty());
    if (!OccapInstallHttpsBackend(&strError)) {
        std::cerr << "vexocua: warning: the client settings are not valid (" << strError
                  << "); the service cannot be reached\n";
    }
    // Tables fit the terminal, or 80 columns when the output goes elsewhere.
    struct winsize size {};
    VexoCuaSetTableWidth(isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 &&
                                 size.ws_col > 0
                             ? size.ws_col
                             : 80);
    const int nExit = app.Execute();
    std::cout.flush();
    return nExit;
}
