/*
 * Puts errors on a component's error record without letting an exception out. An own error is
 * first resolved to its message and code, then takes the UTF-8 path, which converts the text to
 * the system code page before storing it.
 */
#include "VexoCUAOperationFrame.h"

void VexoCUARecordAnsiError(CCommBaseClass& component, const char* lpFile, long nLine,
                            const char* lpAnsiMessage, const char* lpCode) noexcept {
    try {
        component.SetCommErrorInfo(VEXOCUA_MODULE_NAME, lpFile, nLine, lpAnsiMessage, lpCode);
    } catch (...) {
        // Out of memory while recording: the FALSE that follows still tells the caller.
    }
}

void VexoCUARecordError(CCommBaseClass& component, const char* lpFile, long nLine,
                        const char* lpUtf8Message, const char* lpCode) noexcept {
    try {
        // The conversion allocates, so it belongs inside the try: an exception leaving a noexcept
        // function would end the process.
        CString strMessage = AfxUtf8ToAnsi(lpUtf8Message);
        component.SetCommErrorInfo(VEXOCUA_MODULE_NAME, lpFile, nLine, strMessage, lpCode);
    } catch (...) {
    }
}

void VexoCUARecordOwnError(CCommBaseClass& component, const char* lpFile, long nLine,
                           VexoCUAOwnError eError) noexcept {
    VexoCUARecordError(component, lpFile, nLine, VexoCUAOwnErrorMessage(eError),
                       VexoCUAOwnErrorCode(eError));
}
