// What the two user-list components share: a list of records fetched from the
// service on Refresh and read by index. Each component keeps its own source
// name (kFile) and the caller's line, so the error record still names it.
#pragma once

#include "VexoCUAOperationFrame.h"
#include "VexoCUAWebServiceCall.h"

inline constexpr char kVexoCUAListInstanceMessage[] = "ユーザリストインスタンスを生成できません。";

// Emptying moves only empty records and so cannot fail in practice; the
// guard keeps even that case from leaving a public operation.
template <class TRecord>
BOOL VexoCUAListEmpty(CArray<TRecord, TRecord&>& rcList) noexcept {
    try {
        rcList.RemoveAll();
        return TRUE;
    } catch (...) {
        return FALSE;
    }
}

// A copy of the record at nIndex; any other index records the index message
// and leaves rRecord alone.
template <class TRecord>
BOOL VexoCUAListGetData(CCommBaseClass& self, const char* lpFile, long nLine,
                        const CArray<TRecord, TRecord&>& rcList, int nIndex, TRecord& rRecord) {
    if (nIndex < 0 || nIndex >= rcList.GetSize()) {
        VexoCUARecordError(self, lpFile, nLine, "配列インデックス値が正しくありません。", nullptr);
        return FALSE;
    }
    try {
        rRecord = rcList[nIndex];
    } catch (...) {
        VexoCUARecordError(self, lpFile, nLine, kVexoCUAListInstanceMessage, nullptr);
        return FALSE;
    }
    return TRUE;
}

// Replaces the list by the service's (the gateway's GetUserList for this
// record type); a failed refresh always leaves the list empty.
template <class TRecord>
BOOL VexoCUAListRefresh(CCommBaseClass& self, const char* lpFile, long nLine,
                        CArray<TRecord, TRecord&>& rcList) {
    if (!VexoCUAListEmpty(rcList)) {
        VexoCUARecordError(self, lpFile, nLine, kVexoCUAListInstanceMessage, nullptr);
        return FALSE;
    }
    BOOL bResult = VexoCUACallGateway<CVexoCUAWebServiceCall1>(
        self, lpFile, nLine, kVexoCUAListInstanceMessage,
        [&](CLPComm<CVexoCUAWebServiceCall1>& pGateway) { return pGateway->GetUserList(rcList); });
    // A conversion that failed part way may have sized the list already.
    if (!bResult) VexoCUAListEmpty(rcList);
    return bResult;
}
