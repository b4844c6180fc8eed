// The frame that every public operation needing the server runs in, written
// once: obtain a gateway for this call, run the call, give the gateway back.
// Nothing thrown inside reaches the application: it becomes the class's
// instance message with a null code.
#pragma once

#include <new>

#include "VexoCUAComponent.h"
#include "VexoCUAErrorCatalogue.h"

#define VEXOCUA_MODULE_NAME "VexoCUAuthentication"

// Records an error on a component: the module name, the reporting source's
// file ("VexoCUAuthentication\<source>"), the line, a message written in UTF-8
// (recorded in the system code page) and a code, or null for none.
// Never throws: an error that cannot be recorded is dropped.
void VexoCUARecordError(CCommBaseClass& component, const char* lpFile, long nLine,
                        const char* lpUtf8Message, const char* lpCode) noexcept;
// One of the library's own codes with its message.
void VexoCUARecordOwnError(CCommBaseClass& component, const char* lpFile, long nLine,
                           VexoCUAOwnError eError) noexcept;
// The same for a message that is already in the system code page.
void VexoCUARecordAnsiError(CCommBaseClass& component, const char* lpFile, long nLine,
                            const char* lpAnsiMessage, const char* lpCode) noexcept;

// Creates the component of class id, hands it to call (as CLPComm<T>&), and
// releases it. A factory that hands out nothing records lpInstanceMessage on
// self (none when it is null) and returns FALSE without calling. What call
// or the factory throws passes on: for frames that translate it themselves.
template <class T, class TCall>
BOOL VexoCUAWithComponent(CCommBaseClass& self, CIDCUAUTHENTICATION id, const char* lpFile,
                          long nLine, const char* lpInstanceMessage, TCall&& call) {
    CLPComm<T> pComponent;
    VexoCUACreateInstance(id, pComponent);
    if (pComponent.IsNull()) {
        if (lpInstanceMessage != nullptr)
            VexoCUARecordError(self, lpFile, nLine, lpInstanceMessage, nullptr);
        return FALSE;
    }
    BOOL bResult = call(pComponent);
    pComponent.Release();
    return bResult;
}

// The same, with any exception (an allocation failure included) ending as
// the instance message on self.
template <class T, class TCall>
BOOL VexoCUACallComponent(CCommBaseClass& self, CIDCUAUTHENTICATION id, const char* lpFile,
                          long nLine, const char* lpInstanceMessage, TCall&& call) noexcept {
    try {
        return VexoCUAWithComponent<T>(self, id, lpFile, nLine, lpInstanceMessage,
                                       static_cast<TCall&&>(call));
    } catch (...) {
        VexoCUARecordError(self, lpFile, nLine, lpInstanceMessage, nullptr);
        return FALSE;
    }
}

// The frame of a public operation: the gateway (class id 8) for one call.
template <class TGateway, class TCall>
BOOL VexoCUACallGateway(CCommBaseClass& self, const char* lpFile, long nLine,
                        const char* lpInstanceMessage, TCall&& call) noexcept {
    return VexoCUACallComponent<TGateway>(self, CIDCUA_WEBSERVICECALL, lpFile, nLine,
                                          lpInstanceMessage, static_cast<TCall&&>(call));
}
