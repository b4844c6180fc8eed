// The bare baseline of the Windows benchmark: the same POST the client makes,
// written straight on WinHTTP (one session, one kept connection, no library).
#pragma once

#include <string>

// Posts strBody to strUrl (https) nCount times with the bearer token when not
// empty; the mean microseconds per request, or -1 when one fails.
double VexoCUABareWinHttpMicros(const std::wstring& strUrl, const std::string& strBody,
                                const std::string& strBearer, int nCount);
