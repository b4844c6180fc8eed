// A misbehaving HTTPS peer on loopback for the transport's fault table: it
// accepts and then stays silent before the handshake, or after it, or answers
// every request with a bare 500. One thread, ended with the object.
#pragma once

#include <atomic>
#include <string>
#include <thread>

class CVexoCUAFaultServer {
public:
    enum class EMode { SilentBeforeHandshake, SilentAfterHandshake, Answer500 };

    // strCert, strKey: PEM files of the certificate it shows (unused before the handshake).
    CVexoCUAFaultServer(EMode eMode, const std::string& strCert, const std::string& strKey);
    ~CVexoCUAFaultServer();
    CVexoCUAFaultServer(const CVexoCUAFaultServer&) = delete;
    CVexoCUAFaultServer& operator=(const CVexoCUAFaultServer&) = delete;

    int Port() const { return m_nPort; }

private:
    void Serve();

    EMode m_eMode;
    std::string m_strCert, m_strKey;
    int m_nListen = -1;
    int m_nPort = 0;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};
