// A minimal application: links the installed library and uses its public surface.
#include <VexoCUAuthentication.h>

#include <cstdio>

int main() {
    CCommBaseClass* pComponent = nullptr;
    // An id that names no class: FALSE, and the pointer stays as it was.
    if (VexoCUACreateInstance(static_cast<CIDCUAUTHENTICATION>(0), &pComponent) || pComponent) {
        std::puts("unexpected component");
        return 1;
    }
    CCommErrorInfo info;
    CCommBaseClass::GetCommErrorInfo(info);
    CString strText("consumer");
    std::printf("%s ok, last error code null: %d\n", strText.GetString(),
                CCommBaseClass::m_ErrorCode.IsNull());
    return 0;
}
