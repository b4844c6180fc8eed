// Passwords and other secrets of vexocua: read from a prompt without echo,
// from a file or from standard input, never from the command line, and wiped
// from memory when done.
#pragma once

#include <istream>
#include <string>

// A text that overwrites its bytes when it changes or goes.
class CVexoCuaSecret {
public:
    CVexoCuaSecret() = default;
    explicit CVexoCuaSecret(std::string str) : m_str(std::move(str)) {}
    CVexoCuaSecret(const CVexoCuaSecret&) = delete;
    CVexoCuaSecret& operator=(const CVexoCuaSecret&) = delete;
    CVexoCuaSecret(CVexoCuaSecret&& other) noexcept;
    CVexoCuaSecret& operator=(CVexoCuaSecret&& other) noexcept;
    ~CVexoCuaSecret() { Wipe(); }

    void Wipe();
    const std::string& Get() const { return m_str; }
    const char* c_str() const { return m_str.c_str(); }
    bool empty() const { return m_str.empty(); }

private:
    std::string m_str;
};

// Overwrites the bytes of any string before it is dropped.
void VexoCuaWipe(std::string& str);

// The first line of a text without its line end ("\n" or "\r\n"); the rest is
// ignored, so a file may carry a comment after the secret.
std::string VexoCuaFirstLine(const std::string& strText);

// Where one secret comes from.
struct CVexoCuaSecretSource {
    std::string m_strFile;  // a path, or "-" for standard input; empty: not given
    bool m_bStdin = false;  // --password-stdin and the like
};

// Reads the secret of one source: the file's first line, the next line of
// standard input (each secret taken from it gets the following line), or, when neither is given and
// standard input is a terminal, a prompt on the terminal without echo (bConfirm asks twice and
// compares). false with strError set when it cannot be read.
bool VexoCuaReadSecret(const CVexoCuaSecretSource& source, const std::string& strPrompt,
                       bool bConfirm, std::istream& in, CVexoCuaSecret& secret,
                       std::string& strError);

// Wipes what was read from standard input for secrets (once all are read,
// and between the runs of a test).
void VexoCuaForgetStdinSecrets();

// Reads a whole file (or standard input for "-"), for SAML responses and
// certificates. false with strError set when it cannot be read.
bool VexoCuaReadWholeFile(const std::string& strPath, std::istream& in, std::string& strText,
                          std::string& strError);
