// The name checks on the login path, beside a bare baseline in the same run:
// logins through the service (real hash cost, a SQLite store) by a name as
// stored, which the first lookup finds and no check touches, against logins
// by its full-width form, which is normalised and looked up again. Also the
// cost of every check a new name gets, as a share of one login. Bounded:
// a few hundred logins.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "AuthService.h"
#include "NameForm.h"
#include "SqliteStore.h"
#include "VexoCUATempDir.h"

namespace {

using namespace vexoauthd;
using Clock = std::chrono::steady_clock;

const char* const kPassword = "Bench-Pass-1";
const char* const kFullWidthUser = "\xEF\xBD\x95\xEF\xBD\x93\xEF\xBD\x85\xEF\xBD\x92\xEF\xBC\x91";

double Seconds(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Seconds for nLogins logins of lpUser; stops at the first refusal.
double Logins(CAuthService& service, const std::string& lpUser, int nLogins) {
    const std::string body = nlohmann::json{
        {"GroupName", "group"},
        {"UserName", lpUser},
        {"Password", kPassword},
        {"ComputerName", "PC-1"}}.dump();
    auto t0 = Clock::now();
    for (int i = 0; i < nLogins; ++i) {
        CReply r = service.Handle("Login", body, "", "127.0.0.1");
        if (r.m_nStatus != 200) {
            std::fprintf(stderr, "login refused: %s\n", r.m_strCode.c_str());
            return -1;
        }
    }
    return Seconds(t0);
}

}  // namespace

int main() {
    vexocua::testkit::CTempDir tmp("vexoauthd-names-");
    if (!tmp.Made()) return 1;
    const std::string dir = tmp.Path();
    std::string error;
    auto store = CSqliteStore::Open(dir + "/store.db", true, error);
    if (!store) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    CServiceSettings settings;  // the default hash cost, as in production
    CPasswordHasher hasher(settings.m_nHashMemoryKiB, settings.m_nHashIterations, 1);
    store->Transact([&] {
        store->InitProduct(std::string(16, '\x01'));
        CGroupRow g;
        g.m_strKeyName = "group-key";
        g.m_strName = "group";
        store->InsertGroup(g);
        for (int i = 0; i < 1000; ++i) {
            CUserRow u;
            u.m_nGroupId = g.m_nId;
            u.m_strKeyName = "key" + std::to_string(i);
            u.m_strUserName = "user" + std::to_string(i);
            u.m_strEncryptionKey = std::string(16, '\x02');
            if (i == 1 && !hasher.Hash(kPassword, u.m_strPasswordHash)) std::abort();
            u.m_nPasswordChangedAt = 1;
            store->InsertUser(u);
        }
    });
    CAuthService service(*store, settings, hasher);

    // Rounds alternate so that drift of the machine falls on both alike.
    const int kRounds = 5, kPerRound = 40;
    double exact = 0, fullWidth = 0;
    for (int r = 0; r < kRounds; ++r) {
        double a = Logins(service, "user1", kPerRound);
        double b = Logins(service, kFullWidthUser, kPerRound);
        if (a < 0 || b < 0) return 1;
        exact += a;
        fullWidth += b;
    }
    const int n = kRounds * kPerRound;

    const int kChecks = 20000;
    size_t sink = 0;
    auto t0 = Clock::now();
    for (int i = 0; i < kChecks; ++i) {
        std::string name = "new-user" + std::to_string(i);
        sink += IsPlainName(name) + NormalizedName(name).size() + NameSkeleton(name).size();
    }
    const double checkSeconds = Seconds(t0) / kChecks;

    std::printf("%-44s %12s %8s\n", "figure", "logins/s", "ratio");
    std::printf("%-44s %12.1f %7.3fx\n", "baseline: login by the stored name", n / exact, 1.0);
    std::printf("%-44s %12.1f %7.3fx\n", "login by the full-width name (NFKC, lookup)",
                n / fullWidth, fullWidth / exact);
    std::printf("%-44s %12.1f %7.3fx\n", "baseline + every check of one name",
                n / (exact + checkSeconds * n), (exact + checkSeconds * n) / exact);
    std::printf("every check of one name: %.2f us (%zu)\n", checkSeconds * 1e6, sink % 10);
    store.reset();
    tmp.Remove();
    return 0;
}
