// An application written in the framework's idiom, as code ported from it
// is: _T() texts, LPCTSTR parameters, the error code read straight from
// CCommBaseClass::m_ErrorCode as a text (printf of the LPCTSTR cast,
// IsEmpty, Compare), and failures that happen on other threads. No service
// is reachable here, so every server call fails.
#include <VexoCUAuthentication.h>

#include <cstdio>
#include <thread>

int CallerNamesLength(LPCTSTR lpText);

namespace {

int g_nFailures = 0;

void Check(LPCTSTR lpWhat, bool bOk) {
    if (!bOk) {
        std::printf(_T("%s: unexpected, code '%s'\n"), lpWhat,
                    (LPCTSTR)CCommBaseClass::m_ErrorCode);
        ++g_nFailures;
    }
}

BOOL TryLogin(LPCTSTR lpGroupName, LPCTSTR lpUserName, LPCTSTR lpPassword) {
    CVexoCUALogin1 login;
    int bCanTryCacheLogin = FALSE;
    return login.Login(lpGroupName, lpUserName, lpPassword, bCanTryCacheLogin, _T(""), _T(""),
                       _T(""), _T(""));
}

// Runs fn on a thread of its own and waits for it.
template <class TFn>
void OnAnotherThread(TFn fn) {
    std::thread worker(fn);
    worker.join();
}

}  // namespace

int main() {
    // The login fails on the network: nothing listens at the service address.
    BOOL bResult = TRUE;
    OnAnotherThread([&] { bResult = TryLogin(_T("group"), _T("user"), _T("password")); });
    Check(_T("login result"), !bResult);
    Check(_T("a code"), !CCommBaseClass::m_ErrorCode.IsEmpty());
    Check(_T("EVX124"), CCommBaseClass::m_ErrorCode.Compare(_T("EVX124")) == 0);
    std::printf(_T("login failed: %s\n"), (LPCTSTR)CCommBaseClass::m_ErrorCode);

    // Another thread, another failure: no login for a list.
    OnAnotherThread([] {
        CVexoCUAUserList1 list;
        list.Refresh();
    });
    Check(_T("EVX110"), CCommBaseClass::m_ErrorCode == _T("EVX110"));
    CString strCode = CCommBaseClass::m_ErrorCode;
    Check(_T("as CString"), strCode == CCommBaseClass::m_ErrorCode && strCode.GetLength() == 6);
    Check(_T("parts"), CCommBaseClass::m_ErrorCode.Left(3) == _T("EVX") &&
                           CCommBaseClass::m_ErrorCode.Mid(3) == _T("110") &&
                           CCommBaseClass::m_ErrorCode.Find(_T("110")) == 3 &&
                           CCommBaseClass::m_ErrorCode.GetLength() == 6);

    // A cache login that was never offered.
    OnAnotherThread([] {
        CVexoCUALogin1 login;
        login.CacheLogin();
    });
    Check(_T("EVX117"), _T("EVX117") == CCommBaseClass::m_ErrorCode &&
                            CCommBaseClass::m_ErrorCode != strCode &&
                            CCommBaseClass::m_ErrorCode.CompareNoCase(_T("evx117")) == 0);
    LPCTSTR lpCode = CCommBaseClass::m_ErrorCode;
    std::printf(_T("cache login refused: %s (%d characters)\n"), lpCode,
                CCommBaseClass::m_ErrorCode.GetLength());

    Check(_T("caller's names"), CallerNamesLength(_T("EVX117")) == 6);
    std::printf(_T("idiom consumer: %d unexpected results\n"), g_nFailures);
    return g_nFailures == 0 ? 0 : 1;
}
