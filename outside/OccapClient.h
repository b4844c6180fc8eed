// The authentication client library of the product family: the classes that
// talk to the authentication web service on the library's behalf.
//
// Texts are UTF-16 and may be null, which is distinct from empty; a null text
// that a caller reads counts as empty.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "VexoAfxTypes.h"

#define OCCAPCLIENT_API __attribute__((visibility("default")))

// A UTF-16 text that may be null.
class OccomString {
public:
    OccomString() = default;  // null
    OccomString(std::nullptr_t) {}
    OccomString(const char16_t* lpwsz) {
        if (lpwsz) m_value.emplace(lpwsz);
    }
    OccomString(std::u16string value) : m_value(std::move(value)) {}

    bool IsNull() const { return !m_value.has_value(); }
    // The text; the empty text for a null one.
    const std::u16string& Value() const {
        static const std::u16string empty;
        return m_value ? *m_value : empty;
    }
    // The characters, or a null pointer for a null text.
    const char16_t* c_str() const { return m_value ? m_value->c_str() : nullptr; }

    bool operator==(const OccomString& other) const { return m_value == other.m_value; }

private:
    std::optional<std::u16string> m_value;
};

// Raised by every client operation for a failure of the service (codes EOWCC_,
// EOWCOM_, EOWCAP_) or of the client itself (EOCCOM_, EOCCAP_).
class OCCAPCLIENT_API OccomException : public std::exception {
public:
    OccomException() = default;
    OccomException(OccomString code, OccomString message)
        : ErrorCode(std::move(code)), ErrorMessage(std::move(message)) {}

    ~OccomException() override;
    const char* what() const noexcept override { return "OccomException"; }

    OccomString ErrorCode;
    OccomString ErrorMessage;
};
