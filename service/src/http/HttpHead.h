// Checks of a raw HTTP request head, made before any parser sees it, so that
// each fault gets the protocol's status at once: the body length above all,
// which decides whether any of the body is read.
#pragma once

#include <cstddef>
#include <string_view>

namespace vexoauthd {

// 0 when the head (request line and fields, up to and with the empty line) may
// be parsed; otherwise the status to refuse it with: 400 for a malformed line
// or a Content-Length that is not a plain non-negative decimal number (or
// comes twice, or with Transfer-Encoding), 501 for a Transfer-Encoding other
// than exactly chunked, 413 for an announced body over
// nMaxBody, 414 for a target over nMaxTarget. *pContinue tells whether the
// client waits for "100 Continue".
int CheckHead(std::string_view lpHead, size_t nMaxTarget, size_t nMaxBody, bool* pContinue);

// The status for a head that grew over its limit: 414 while the request line
// is unfinished or too long, 431 when the fields are too large.
int HeadOverflowStatus(std::string_view lpText, size_t nMaxTarget);

}  // namespace vexoauthd
