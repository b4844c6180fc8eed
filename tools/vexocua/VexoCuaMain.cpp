// vexocua: the command-line tool over the library's public classes.
#include <clocale>
#include <iostream>
#include <string>

#include "OccapClient.h"
#include "VexoCuaApp.h"
#include "VexoCuaHints.h"
#include "VexoCuaStatus.h"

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
    const int nExit = app.Execute();
    std::cout.flush();
    return nExit;
}
