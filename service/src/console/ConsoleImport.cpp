// CSV export and import of users. The import runs every row's requests
// through the protocol's handlers inside one store transaction: a preview
// rolls it back and shows each row's answer, an apply keeps it only when
// every row was accepted, so an import is all or nothing.
#include "ConsoleCsv.h"
#include "ConsolePages.h"
#include "NameCase.h"
#include "ServiceCodes.h"

#include <algorithm>
#include <map>
#include <optional>

namespace vexoauthd::console {

using nlohmann::json;

namespace {

// Counts data rows, without the header.
const size_t kMaxRows = 1000;

// The columns of the export, and the ones an import may set.
const char* const kColumns[] = {"UserName",   "UserDisplayName",   "UserDisplayNameF",
                                "EMail",      "UserAuthorityType", "DataAccessAuthority",
                                "IdpNameId",  "AccountLockFlag",   "PasswordChangeRequestFlag",
                                "UserKeyName"};
// Other columns of an export, such as AccountLockFlag, may stay in an imported file but have no
// effect.
const char* const kImported[] = {"UserDisplayName",   "UserDisplayNameF",    "EMail",
                                 "UserAuthorityType", "DataAccessAuthority", "IdpNameId"};

// Thrown to undo the transaction of a preview or of a refused import.
struct CUndo {};

// Booleans become 1 or 0; null, fractions, arrays and objects become an empty field.
std::string FieldText(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "1" : "0";
    if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
    return "";
}

// One data row and the outcome RunRows writes into it. m_fields is keyed by column name and must
// hold UserName, which RunRows reads with at(); ImportPost makes sure of it.
struct SRow {
    // Counts parsed rows with the header as 1, so blank lines or line breaks inside quotes make it
    // differ from the line in the text.
    size_t m_nLine = 0;
    std::map<std::string, std::string> m_fields;
    std::string m_strWhat;     // what the row does
    std::string m_strProblem;  // empty: accepted
    std::string m_strProblemLine;
    std::string m_strProblemLineLang;
    std::string m_strCode;
};

// A seat no one has used: no password, never logged in.
bool IsFreeSeat(const json& u) {
    // A field missing from the user counts as empty or false, so it doesn't keep a seat from being
    // free.
    return u.value("ExtraInfo1", "").empty() && u.value("ExtraInfo2", "").empty() &&
           !u.value("LoginState", false);
}

// Runs the rows; true when every row was accepted.
bool RunRows(CPage& p, std::vector<SRow>& rows, const json& users, bool bApply) {
    CAuthStore& store = p.m_console.Store();
    const int64_t groupId = p.m_signedIn->m_group.m_nId;
    bool bAll = false;
    try {
        store.Transact([&] {
            // Set inside the lambda so that a run starts from true, whatever bAll held before.
            bAll = true;
            std::vector<std::string> seats;
            for (const auto& u : users) {
                bool bNamed = false;
                // A free seat that the file itself names is kept for that row, which updates it.
                // With free seats u1, u2 and u3 and a row for u2, new users can take u1 and u3.
                for (const auto& r : rows)
                    bNamed = bNamed || EqualsIgnoringAsciiCase(r.m_fields.at("UserName"),
                                                               u.value("UserName", ""));
                if (IsFreeSeat(u) && !bNamed) seats.push_back(u.value("UserName", ""));
            }
            size_t nextSeat = 0;
            for (auto& row : rows) {
                row.m_strProblem.clear();
                row.m_strCode.clear();
                const std::string name = row.m_fields.at("UserName");
                CReply r;
                // Looked up row by row inside the transaction, so a row sees what earlier ones
                // did: when a new name occurs twice, the first row takes a seat and the second
                // updates the same user.
                std::optional<CUserRow> before = store.FindUserByName(groupId, name);
                if (!before) {
                    if (nextSeat >= seats.size()) {
                        row.m_strWhat = Text(p.m_eLang, "import_new");
                        row.m_strProblem = Text(p.m_eLang, "import_no_seat");
                        bAll = false;
                        // The remaining rows still run, so one preview shows the problems of the
                        // whole file.
                        continue;
                    }
                    // The seat is used up even when the rename below is refused.
                    const std::string seat = seats[nextSeat++];
                    row.m_strWhat = Text(p.m_eLang, "import_from_seat") + seat;
                    r = p.Call("InitializeUserInfo",
                               {{"OldUserName", seat}, {"NewUserName", name}});
                    // Read again because the write below needs the user as stored after the
                    // rename.
                    if (r.m_nStatus == 200) before = store.FindUserByName(groupId, name);
                } else {
                    row.m_strWhat = Text(p.m_eLang, "import_update");
                }
                // For an existing user no call has been made yet, so this relies on a new CReply
                // starting with status 200.
                if (r.m_nStatus == 200 && before) {
                    // Starts from the stored values, so a column that isn't in the file keeps its
                    // value, while an empty cell in a present text column overwrites it with empty
                    // text.
                    json user = UserRowToWrite(*before);
                    for (const char* k : kImported) {
                        auto it = row.m_fields.find(k);
                        if (it == row.m_fields.end()) continue;
                        const bool bNumber = std::string(k) == "UserAuthorityType" ||
                                             std::string(k) == "DataAccessAuthority";
                        try {
                            // The two numeric columns must be sent as JSON numbers, the others as
                            // strings.
                            user[k] = bNumber ? json(std::stoi(it->second)) : json(it->second);
                        } catch (const std::exception&) {
                            user[k] = it->second;  // refused by the protocol as not a number
                        }
                    }
                    r = p.Call("UpdateUserInfoWithDetail", {{"OldUserName", before->m_strUserName},
                                                            {"OldPassword", nullptr},
                                                            {"User", user},
                                                            {"UserKeyNameUpdateFlag", false},
                                                            {"UserDetail", nullptr}});
                }
                if (r.m_nStatus != 200) {
                    const json refusal = RefusalText(p, r);
                    row.m_strProblem = refusal["error"];
                    row.m_strProblemLine = refusal.value("error_line", "");
                    row.m_strProblemLineLang = refusal.value("error_line_lang", "");
                    row.m_strCode = r.m_strCode;
                    bAll = false;
                }
            }
            // The throw leaves Transact and so undoes the writes. The outcomes in rows are plain
            // memory and survive, which is how a preview can show them.
            if (!bApply || !bAll) throw CUndo{};
        });
    } catch (const CUndo&) {
        // Also reached by a preview whose rows were all accepted, so false alone doesn't mean a
        // problem; ImportPost counts the problems itself.
        return false;
    }
    return bAll;
}

}  // namespace

CHttpAnswer UsersCsvPage(CPage& p) {
    CReply refusal;
    json list = ListUsers(p, false, &refusal);
    if (list.is_null()) return p.ShowRefusal(refusal);
    std::vector<std::string> header(std::begin(kColumns), std::end(kColumns));
    std::string csv = CsvLine(header);
    for (const auto& u : list) {
        std::vector<std::string> fields;
        // A field the user doesn't have is read as null and written empty, which keeps the columns
        // aligned.
        for (const char* k : kColumns) fields.push_back(FieldText(u.value(k, json())));
        csv += CsvLine(fields);
    }
    CHttpAnswer a = Page(200, std::move(csv), "text/csv; charset=utf-8");
    a.m_rcHeaders.emplace_back("Content-Disposition", "attachment; filename=\"users.csv\"");
    return a;
}

CHttpAnswer ImportPage(CPage& p) {
    json d = p.Base("import_title");
    d["columns"] =
        "UserName, UserDisplayName, UserDisplayNameF, EMail, UserAuthorityType, "
        "DataAccessAuthority, IdpNameId";
    return p.Show("import", d, 200);
}

// Checks the text from cheap to costly, namely syntax, size and header, before any user is read.
// It then runs the rows, and preview and apply share the same path up to the end of the
// transaction.
CHttpAnswer ImportPost(CPage& p) {
    json d = p.Base("import_title");
    const std::string text = p.Form("csv");
    // Sent back with the page so that the previewed text can be posted again to apply it.
    d["csv"] = text;
    std::vector<std::vector<std::string>> cells;
    // Fewer than two rows means there is no data below a header.
    if (!ParseCsv(text, cells) || cells.size() < 2) {
        d["error"] = Text(p.m_eLang, "import_bad_csv");
        return p.Show("import", d, 400);
    }
    if (cells.size() - 1 > kMaxRows) {
        d["error"] = Text(p.m_eLang, "import_too_many");
        return p.Show("import", d, 400);
    }
    const std::vector<std::string>& header = cells[0];
    if (std::find(header.begin(), header.end(), "UserName") == header.end()) {
        d["error"] = Text(p.m_eLang, "import_no_user_name");
        return p.Show("import", d, 400);
    }
    std::vector<SRow> rows;
    for (size_t i = 1; i < cells.size(); ++i) {
        SRow row;
        row.m_nLine = i + 1;
        // A short row leaves its last columns unset, so those values stay unchanged, and cells
        // beyond the header are dropped. If a column name is repeated, the last cell wins.
        for (size_t c = 0; c < header.size() && c < cells[i].size(); ++c)
            if (header[c] != "UserKeyName") row.m_fields[header[c]] = cells[i][c];
        // Gives a row too short to reach UserName an empty name, so at("UserName") can't throw.
        row.m_fields.try_emplace("UserName", "");
        rows.push_back(std::move(row));
    }
    CReply refusal;
    json users = ListUsers(p, true, &refusal);
    if (users.is_null()) return p.ShowRefusal(refusal);
    const bool bApply = p.Form("action") == "apply";
    const bool bDone = RunRows(p, rows, users, bApply);
    json shown = json::array();
    size_t nProblems = 0;
    for (const auto& r : rows) {
        nProblems += r.m_strProblem.empty() ? 0 : 1;
        shown.push_back({{"line", std::to_string(r.m_nLine)},
                         {"user_name", r.m_fields.at("UserName")},
                         {"what", r.m_strWhat},
                         {"problem", r.m_strProblem},
                         {"problem_line", r.m_strProblemLine},
                         {"problem_line_lang", r.m_strProblemLineLang},
                         {"code", r.m_strCode}});
    }
    d["rows"] = shown;
    d["previewed"] = true;
    d["problem_count"] = std::to_string(nProblems);
    // Applying is offered after a preview without problems, and not again once applied.
    d["can_apply"] = nProblems == 0 && !bApply;
    if (bDone)
        d["done"] = Text(p.m_eLang, "import_done");
    else if (nProblems > 0)
        d["error"] = Text(p.m_eLang, "import_refused");
    // A preview without problems gets 200 with neither message, as nothing has been saved.
    return p.Show("import", d, nProblems > 0 ? 422 : 200);
}

}  // namespace vexoauthd::console
