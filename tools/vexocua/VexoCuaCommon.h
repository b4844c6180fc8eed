// What the commands share: creating components, reporting their failures and
// the conversions between the command line and the library's texts.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "VexoCUAComponent.h"
#include "VexoCuaApp.h"
#include "VexoCuaStatus.h"
#include "VexoCuaText.h"

// Creates the component of a class id. When this build of the library has no
// such class, reports it and gives the status in nExit.
template <class T>
bool VexoCuaCreate(CIDCUAUTHENTICATION nId, const char* lpClass, CLPComm<T>& p, CVexoCuaIO& io,
                   int& nExit) {
    VexoCuaClearLibraryError();
    // Not `&& p`: on a non-const CLPComm that picks the factory conversion, which releases.
    if (VexoCUACreateInstance(nId, p) && !p.IsNull()) return true;
    nExit = VexoCuaFail(io.m_err, VEXOCUA_EXIT_FAILURE,
                        std::string("this library does not provide ") + lpClass);
    return false;
}

// Converts a list of command-line texts (UTF-8, items may be comma lists).
void VexoCuaToStringArray(const std::vector<std::string>& rcItems, CStringArray& rcArray);
std::vector<std::string> VexoCuaFromStringArray(const CStringArray& rcArray);

// Reads a secret of the command line's sources into the library's code page.
// false after reporting why (nExit).
bool VexoCuaGetSecret(const CVexoCuaSecretSource& source, const std::string& strPrompt,
                      bool bConfirm, CVexoCuaIO& io, CString& strSecret, int& nExit);

// Sets a new password with fnSet (a library call, TRUE on success). When the
// password rules refuse it (EVX131, EVX132, EVX133, EVX140) and it was typed
// at the terminal (source neither a file nor standard input, and standard
// input a terminal), the refusal is shown and the password asked for again,
// three tries in all; a script keeps the one plain failure. strNew holds the
// first password and then the last one asked. false: the last refusal is in
// the library's record for the caller to report, or nExit is set and the
// reason already told (a new password that could not be read).
bool VexoCuaSetNewPassword(const CVexoCuaSecretSource& source, CVexoCuaIO& io, CString& strNew,
                           const std::function<BOOL(const CString&)>& fnSet, int& nExit);

// A command that succeeded with nothing to show: {"Done": true} under --json,
// otherwise strWhat when there is one.
int VexoCuaDone(CVexoCuaIO& io, const CVexoCuaOptions& o, const std::string& strWhat);

// A usage error found after parsing: reported like the parser's own.
int VexoCuaUsage(CVexoCuaIO& io, const std::string& strMessage);

// Is somebody logged in on this session (the shared login record)? The
// user and group are given when so.
bool VexoCuaSessionLogin(std::string* pstrUser = nullptr, std::string* pstrGroup = nullptr,
                         bool* pbCacheLogin = nullptr);
