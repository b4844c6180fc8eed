// The tagged document on a login-user record of about 1 KB: writing and
// reading its tag string, and the whole create-build-write and
// create-load-release rounds that the shared records make.
#include <benchmark/benchmark.h>

#include <string>

#include "CommTDC.h"

namespace {

CCommTDCDocument1* NewDocument() {
    CCommBaseClass* pBase = nullptr;
    if (!CommTDCCreateInstance(CIDTAGDOCUMENT_DOCUMENT, &pBase)) return nullptr;
    CCommTDCDocument1* pDoc = static_cast<CCommTDCDocument1*>(pBase);
    pDoc->Initialize(0, 1);
    return pDoc;
}

// A login-user record as the shared record lays it out, padded with
// workgroups and long display names to about 1 KB of tag string.
void BuildLoginUserRecord(CCommTDCDocument1* pDoc) {
    CCommTDCTag1* pRoot = nullptr;
    CCommTDCTag1* pUser = nullptr;
    CCommTDCTag1* pWorkgroup = nullptr;
    pDoc->GetRootTag(&pRoot);
    pRoot->AddTag("LoginUserInfo", &pUser);
    pUser->SetAttr("cache", "0");
    pUser->AddTag("GroupKeyName", "8f14e45fceea167a5a36dedd4bea2543", COMMTDC_TAGMODE_VALUE);
    pUser->AddTag("GroupName", "tokyo-central-accounting-office", COMMTDC_TAGMODE_VALUE);
    pUser->AddTag("GroupDisplayName", "東京中央会計事務所 本店 第一営業部", COMMTDC_TAGMODE_VALUE);
    pUser->AddTag("UserKeyName", "c9f0f895fb98ab9159f51fd0297e236d", COMMTDC_TAGMODE_VALUE);
    pUser->AddTag("UserName", "yamada.taro", COMMTDC_TAGMODE_VALUE);
    pUser->AddTag("UserDisplayName", "山田 太郎（税理士・所長）", COMMTDC_TAGMODE_VALUE);
    pUser->AddTag("LoginKey", "45c48cce2e2d7fbdea1afc51c7c6ad26-1f0e3dad99908345f7439f8ffabdffc4",
                  COMMTDC_TAGMODE_VALUE);
    pUser->AddTag("UserAuthorityType", "1", COMMTDC_TAGMODE_VALUE);
    pUser->AddTag("Workgroup", &pWorkgroup);
    for (int i = 0; i < 12; ++i) {
        std::string strKey = "workgroup-key-" + std::to_string(1000 + i);
        pWorkgroup->AddTag("WorkgroupKeyName", strKey.c_str(), COMMTDC_TAGMODE_VALUE);
    }
    pUser->AddTag("PasswordValidDays", "90", COMMTDC_TAGMODE_VALUE);
    pUser->AddTag("EncryptionKey", "AAECAwQFBgcICQoLDA0ODw==", COMMTDC_TAGMODE_VALUE);
    pUser->AddTag("DataAccessAuthority", "1", COMMTDC_TAGMODE_VALUE);
    pUser->AddTag("OrmeliEncryptionKey", "EBESExQVFhcYGRobHB0eHw==", COMMTDC_TAGMODE_VALUE);
    pWorkgroup->Release();
    pUser->Release();
    pRoot->Release();
}

std::string LoginUserTagString() {
    CCommTDCDocument1* pDoc = NewDocument();
    BuildLoginUserRecord(pDoc);
    CString str;
    pDoc->GetTagString(str);
    pDoc->Release();
    return str.str();
}

void BM_GetTagString(benchmark::State& state) {
    CCommTDCDocument1* pDoc = NewDocument();
    BuildLoginUserRecord(pDoc);
    size_t nBytes = 0;
    for (auto _ : state) {
        CString str;
        pDoc->GetTagString(str);
        nBytes = static_cast<size_t>(str.GetLength());
        benchmark::DoNotOptimize(str);
    }
    state.counters["bytes"] = static_cast<double>(nBytes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * nBytes));
    pDoc->Release();
}
BENCHMARK(BM_GetTagString);

void BM_LoadTagString(benchmark::State& state) {
    const std::string str = LoginUserTagString();
    CCommTDCDocument1* pDoc = NewDocument();
    for (auto _ : state) {
        BOOL bRead = pDoc->LoadTagString(str.c_str());
        benchmark::DoNotOptimize(bRead);
    }
    state.counters["bytes"] = static_cast<double>(str.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * str.size()));
    pDoc->Release();
}
BENCHMARK(BM_LoadTagString);

// What a reader of the shared record pays: a new document, the load, one
// value looked up, the release.
void BM_CreateLoadReadRelease(benchmark::State& state) {
    const std::string str = LoginUserTagString();
    for (auto _ : state) {
        CCommTDCDocument1* pDoc = NewDocument();
        pDoc->LoadTagString(str.c_str());
        CCommTDCTag1* pRoot = nullptr;
        CCommTDCTag1* pUser = nullptr;
        CCommTDCTag1* pName = nullptr;
        pDoc->GetRootTag(&pRoot);
        pRoot->GetTag("LoginUserInfo", &pUser);
        pUser->GetTag("UserName", &pName);
        CString strValue = pName->GetValue();
        benchmark::DoNotOptimize(strValue);
        pName->Release();
        pUser->Release();
        pRoot->Release();
        pDoc->Release();
    }
}
BENCHMARK(BM_CreateLoadReadRelease);

// What the writer of the shared record pays: a new document, the record
// built element by element, its tag string, the release.
void BM_CreateBuildWriteRelease(benchmark::State& state) {
    for (auto _ : state) {
        CCommTDCDocument1* pDoc = NewDocument();
        BuildLoginUserRecord(pDoc);
        CString str;
        pDoc->GetTagString(str);
        benchmark::DoNotOptimize(str);
        pDoc->Release();
    }
}
BENCHMARK(BM_CreateBuildWriteRelease);

}  // namespace

BENCHMARK_MAIN();
