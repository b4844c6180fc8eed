// Exit statuses of vexocua and the way failures reach standard error.
#pragma once

#include <ostream>
#include <string>

#include "VexoAfx.h"

enum VexoCuaExit {
    VEXOCUA_EXIT_OK = 0,
    VEXOCUA_EXIT_FAILURE = 1,        // a local failure: a file, the terminal, a missing component
    VEXOCUA_EXIT_USAGE = 2,          // the command line is wrong
    VEXOCUA_EXIT_REFUSED = 3,        // the service or the library refused the operation
    VEXOCUA_EXIT_UNREACHABLE = 4,    // the service cannot be reached (EVX123, EVX124, EVX125)
    VEXOCUA_EXIT_NOT_LOGGED_IN = 5,  // nobody is logged in on this session (EVX110)
    VEXOCUA_EXIT_UNAVAILABLE = 6,    // outside service hours or in maintenance (EVX107, EVX108)
};

// The status for a library error code: "EVX110" -> 5, "EVX124" -> 4, an empty
// code or one without a class of its own -> 3.
int VexoCuaExitForCode(const std::string& strCode);

// One failure as the tool reports it: "<code> <message>", or the message alone
// when the failure has no code. Both in UTF-8.
struct CVexoCuaError {
    std::string m_strCode;
    std::string m_strMessage;
    int m_nExit = VEXOCUA_EXIT_REFUSED;
};

// The library's last error record, converted to UTF-8, with its exit status.
// bRecorded is false when nothing was recorded since the record was cleared.
CVexoCuaError VexoCuaLastLibraryError(bool* pbRecorded = nullptr);
// Clears the process-wide record so that a FALSE without a record of its own
// is not blamed on an older failure.
void VexoCuaClearLibraryError();

// How the program reports (set once by main; off for tests that run the
// commands in their own process): bEnglish adds a line of English after a
// coded failure, bNoServiceAddress says so after EVX124.
void VexoCuaSetReporting(bool bEnglish, bool bNoServiceAddress);

// Writes the error line and returns its exit status.
int VexoCuaReport(std::ostream& err, const CVexoCuaError& error);
// Writes the library's last error and returns its exit status.
int VexoCuaReportLibraryError(std::ostream& err);
// A failure of the tool itself: "vexocua: <message>".
int VexoCuaFail(std::ostream& err, int nExit, const std::string& strMessage);

// The library's own texts for the two codes the tool reports by itself.
#define VEXOCUA_EVX110 "EVX110"
#define VEXOCUA_MSG_NOT_LOGGED_IN "ログインされていません。"
#define VEXOCUA_MSG_CACHE_LOGIN_NEEDS_SERVICE \
    "logged in from the login cache: the service is needed for this; log in online"
