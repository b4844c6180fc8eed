// The partner editions' login state, as their host application sets it.
#include "VexoCOEMSE.h"

#include <mutex>

namespace {

// The mutex guards the four values below it, so code that touches one of them has to hold it.
struct CVexoCOSEState {
    std::mutex m_mutex;
    CCommBpEncryptionKey m_encryptionKey;
    CCommBpEncryptionKey m_ormeliEncryptionKey;
    BOOL m_bSuperAdministratorMode = FALSE;
    CVexoCOSELoginResult m_loginResult;
};

CVexoCOSEState& GetState() {
    // C++ runs this initializer once even when threads race here; the object is never deleted, so
    // calls made during static destruction still find a live mutex.
    static CVexoCOSEState* pState = new CVexoCOSEState();  // outlives every caller
    return *pState;
}

}  // namespace

CCommBpEncryptionKey CVexoCOSEEnvironment::GetEncryptionKey() {
    CVexoCOSEState& state = GetState();
    std::lock_guard<std::mutex> lock(state.m_mutex);
    // The returned copy is built before the lock is released, so a concurrent set cannot change it
    // halfway.
    return state.m_encryptionKey;
}

CCommBpEncryptionKey CVexoCOSEEnvironment::GetOrmeliEncryptionKey() {
    CVexoCOSEState& state = GetState();
    std::lock_guard<std::mutex> lock(state.m_mutex);
    return state.m_ormeliEncryptionKey;
}

BOOL CVexoCOSEEnvironment::GetSuperAdministratorMode() {
    CVexoCOSEState& state = GetState();
    std::lock_guard<std::mutex> lock(state.m_mutex);
    return state.m_bSuperAdministratorMode;
}

// User name, kind and proxy fields come from one set, but a separate getter call may already see
// the next one.
CVexoCOSELoginResult CVexoCOSEEnvironment::GetLoginResult() {
    CVexoCOSEState& state = GetState();
    std::lock_guard<std::mutex> lock(state.m_mutex);
    return state.m_loginResult;
}

void CVexoCOSEEnvironment::SetEnvironment(const CCommBpEncryptionKey& encryptionKey,
                                          const CCommBpEncryptionKey& ormeliEncryptionKey,
                                          BOOL bSuperAdministratorMode,
                                          const CVexoCOSELoginResult& loginResult) {
    CVexoCOSEState& state = GetState();
    // One lock spans all four assignments, so no getter reads between them.
    std::lock_guard<std::mutex> lock(state.m_mutex);
    state.m_encryptionKey = encryptionKey;
    state.m_ormeliEncryptionKey = ormeliEncryptionKey;
    state.m_bSuperAdministratorMode = bSuperAdministratorMode;
    state.m_loginResult = loginResult;
}

void CVexoCOSEEnvironment::ResetEnvironment() {
    // Takes no lock here: SetEnvironment locks the same non-recursive mutex.
    SetEnvironment(CCommBpEncryptionKey(), CCommBpEncryptionKey(), FALSE, CVexoCOSELoginResult());
}
