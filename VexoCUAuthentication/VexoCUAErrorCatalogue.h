// How a failure of the authentication client library becomes the library's
// error code (EVX and three digits) and Japanese message.
#pragma once

#include <exception>
#include <typeinfo>

#include "OccapClient.h"
#include "VexoAfx.h"
#include "VexoErrorTexts.h"

// Looks the service code up in the catalogue, then applies the network rule.
// Recognised: TRUE with the library code and message. Otherwise FALSE, the
// empty code, and the message "<service code> : <service message>".
// Texts in and out are in the system code page.
BOOL ConvertCOMException(const char* lpCOMErrCode, const char* lpCOMErrMsg, BOOL existProxy,
                         CString& sConvErrCode, CString& sConvErrMsg);

// A service or client failure: the exception's code and message (null reads
// as empty) through ConvertCOMException.
BOOL SetCommError(const OccomException& e, BOOL existProxy, CString& sErrCode, CString& sErrMsg);

// Any other exception: "<short type name> : <message>", no code.
BOOL SetCommError(const std::exception& e, CString& sErrMsg);

// An exception that is not a std::exception, inside a catch (...): its short
// type name, " : " and an empty message.
BOOL SetCommErrorForCurrentException(CString& sErrMsg);

// The demangled class name without namespaces ("std::runtime_error" gives
// "runtime_error"; template arguments are kept as they are).
CString VexoCUAShortTypeName(const std::type_info& type);
CString VexoCUAShortTypeName(const char* lpMangledName);

// The codes the library records on its own, outside the catalogue. Each
// names one code and its one message, so a misspelt code does not compile.
enum VexoCUAOwnError : int {
    VexoCUAOwnErrorNotLogin,             // EVX110: no login, or it has ended
    VexoCUAOwnErrorInvalidOperation,     // EVX117: not allowed in this state
    VexoCUAOwnErrorUnauthorizedService,  // EVX109: the group's SSO settings are not ours to read
    VexoCUAOwnErrorProxyConnection,      // EVX123: the network rule, through a proxy
    VexoCUAOwnErrorInternetConnection,   // EVX124: the network rule, without a proxy
};
// The library code ("EVX110") and the UTF-8 message of one of them.
const char* VexoCUAOwnErrorCode(VexoCUAOwnError eError);
const char* VexoCUAOwnErrorMessage(VexoCUAOwnError eError);

// The catalogue (kVexoErrorCatalogue), for tests and tools that list it.
const CVexoCUACatalogueEntry* VexoCUAGetCatalogue(int& nCount);
