/*
 * Holds the console's wording in English and Japanese and decides which of the two a request gets.
 * The table of rows is turned into one JSON object per language at the first use, and every later
 * lookup reads those two objects. LanguageOf picks the language from the language cookie or,
 * failing that, from the browser's Accept-Language header; the result is then passed to Text or
 * Texts. English is the fallback throughout, and a key that is not in the table is shown as
 * itself, so a forgotten text appears on the page as its key and raises no error.
 */
#include "ConsoleText.h"

#include "ConsoleHttp.h"

#include <cctype>

namespace vexoauthd::console {

namespace {

// One text in both languages. The order of the rows does not matter, since they are looked up by
// key, but if a key stands in the table twice, the later row wins. All three strings are needed:
// the language accepts a row with fewer and sets the rest to null, which Build cannot turn into a
// JSON string.
struct SText {
    // Some keys are put together at run time, such as "authority_" with the number of the
    // authority or "policy_" with a field name and "_meaning". A search for the whole key then
    // finds no use of it, so look for its beginning before removing or renaming a row.
    const char* m_lpKey;
    // Spaces at the ends count where a text is half of a sentence: "throttle_wait_before" ends
    // with one and "throttle_wait_after" begins with one, because the number of seconds is set
    // between them without any.
    const char* m_lpEnglish;
    // UTF-8, as the JSON library expects of its strings: it throws when it writes out text that is
    // not valid UTF-8. The file must therefore be saved and compiled as UTF-8.
    const char* m_lpJapanese;
};

// clang-format off
const SText kTexts[] = {
    {"product", "vexo console", "vexo コンソール"},
    {"skip_to_content", "Skip to the content", "本文へ移動"},
    {"menu", "Menu", "メニュー"},
    {"nav_home", "Home", "ホーム"},
    {"nav_users", "Users", "ユーザー"},
    {"nav_history", "Login history", "ログイン履歴"},
    {"nav_events", "Security events", "セキュリティイベント"},
    {"nav_policy", "Password policy", "パスワードポリシー"},
    {"sign_out", "Sign out", "サインアウト"},
    {"sign_in", "Sign in", "サインイン"},
    {"sign_in_title", "Sign in", "サインイン"},
    {"change_title", "Change your password", "パスワードの変更"},
    {"change_and_sign_in", "Change and sign in", "変更してサインイン"},
    {"must_change", "Your password must be changed before you sign in.", "サインインの前にパスワードを変更してください。"},
    {"password_expired", "Your password has expired: choose a new one.", "パスワードの有効期限が切れています。新しいパスワードを設定してください。"},
    {"throttle_wait_before", "Too many failed sign-ins: wait ", "サインインの失敗が続いたため、"},
    {"throttle_wait_after", " seconds before you try again.", " 秒待ってから再度お試しください。"},
    {"group", "Group", "グループ"},
    {"user_name", "User name", "ユーザー名"},
    {"password", "Password", "パスワード"},
    {"current_password", "Current password", "現在のパスワード"},
    {"new_password", "New password", "新しいパスワード"},
    {"confirm_password", "New password again", "新しいパスワード（確認）"},
    {"passwords_differ", "The two new passwords differ.", "新しいパスワードが一致しません。"},
    {"password_changed", "Your password was changed.", "パスワードを変更しました。"},
    {"change_password", "Change password", "パスワードの変更"},
    {"error_title", "Not possible", "実行できません"},
    {"not_found", "There is no such page.", "このページはありません。"},
    {"bad_form", "The form was not sent as a form.", "フォームの送信形式が正しくありません。"},
    {"signed_out", "You are signed out: sign in again.", "サインアウトしています。もう一度サインインしてください。"},
    {"administrators_only", "Only the group's administrators may open this page.", "このページはグループの管理者だけが開けます。"},
    {"bad_csrf", "The form is out of date or not from this console: open the page again.", "フォームが古いか、このコンソールのものではありません。ページを開き直してください。"},
    {"back_home", "Back to the home page", "ホームへ戻る"},
    {"home_title", "Home", "ホーム"},
    {"user_count", "Users", "ユーザー数"},
    {"chart_title", "Sign-ins per day, last 30 days (UTC)", "1日ごとのログイン数（過去30日、UTC）"},
    {"chart_logins", "Logins", "ログイン"},
    {"chart_failed", "Failed logins", "ログイン失敗"},
    {"chart_max", "highest bar:", "最大:"},
    {"account_title", "My account", "アカウント"},
    {"own_history", "My logins, last 30 days", "自分のログイン（過去30日）"},
    {"users_title", "Users", "ユーザー"},
    {"user_title", "User", "ユーザー"},
    {"search", "Search", "検索"},
    {"search_button", "Search", "検索"},
    {"column_name", "User name", "ユーザー名"},
    {"column_display", "Display name", "表示名"},
    {"column_authority", "Authority", "権限"},
    {"column_state", "State", "状態"},
    {"column_last", "Last login", "最終ログイン"},
    {"logged_in", "Logged in", "ログイン中"},
    {"not_logged_in", "Not logged in", "未ログイン"},
    {"locked", "Locked", "ロック中"},
    {"not_locked", "Not locked", "ロックなし"},
    {"pages", "Pages", "ページ"},
    {"page", "Page", "ページ"},
    {"previous", "Previous", "前へ"},
    {"next", "Next", "次へ"},
    {"no_user", "There is no such user in your group.", "グループにこのユーザーはいません。"},
    {"display_name", "Display name", "表示名"},
    {"reading", "Reading", "フリガナ"},
    {"email", "E-mail", "メールアドレス"},
    {"authority", "Authority", "権限"},
    {"authority_0", "Administrator", "管理者"},
    {"authority_1", "Intermediate", "中間ユーザー"},
    {"authority_2", "General", "一般ユーザー"},
    {"data_access", "Data access", "データアクセス権限"},
    {"data_access_1", "All data", "すべてのデータ"},
    {"data_access_2", "Limited", "制限あり"},
    {"login_state", "Login", "ログイン状態"},
    {"lock_state", "Lock", "ロック"},
    {"must_change_flag", "Must change password at next login", "次回ログイン時にパスワード変更"},
    {"yes", "Yes", "はい"},
    {"no", "No", "いいえ"},
    {"last_login", "Last login", "最終ログイン"},
    {"password_set", "Password set", "パスワード設定日時"},
    {"idp_name_id", "Name at the identity provider", "IdP の NameID"},
    {"workgroups", "Workgroups", "ワークグループ"},
    {"actions", "Actions", "操作"},
    {"lock", "Lock", "ロックする"},
    {"unlock", "Unlock", "ロックを解除"},
    {"force_logout", "Log out everywhere", "強制ログアウト"},
    {"reset_password", "Reset the password", "パスワードのリセット"},
    {"reset_hint", "The user must change this password at the next login.", "ユーザーは次回ログイン時にこのパスワードを変更する必要があります。"},
    {"done_lock", "The user is locked; their sessions ended.", "ユーザーをロックしました。セッションは終了しました。"},
    {"done_unlock", "The user is unlocked.", "ロックを解除しました。"},
    {"done_reset", "The password is set; the user must change it at the next login.", "パスワードを設定しました。次回ログイン時に変更が必要です。"},
    {"done_logout", "Every session of the user ended.", "ユーザーのすべてのセッションを終了しました。"},
    {"history_title", "Login history", "ログイン履歴"},
    {"events_title", "Security events", "セキュリティイベント"},
    {"from", "From", "開始日"},
    {"to", "To", "終了日"},
    {"account_type", "Accounts", "アカウント種別"},
    {"account_password", "Password", "パスワード"},
    {"account_sso", "Single sign-on", "シングルサインオン"},
    {"filter", "Show", "表示"},
    {"export_csv", "Export as CSV", "CSV で出力"},
    {"more_rows", "the newest 500 are shown; the CSV holds all", "新しい500件を表示しています。CSV にはすべて含まれます"},
    {"when", "When (UTC)", "日時（UTC）"},
    {"operation", "Operation", "操作"},
    {"op_login", "Login", "ログイン"},
    {"op_logout", "Logout", "ログアウト"},
    {"computer", "Computer", "コンピューター"},
    {"address", "Address", "アドレス"},
    {"event_kind", "Kind", "種類"},
    {"all_kinds", "All", "すべて"},
    {"days", "Days", "日数"},
    {"reason", "Reason", "理由"},
    {"actor", "By", "操作者"},
    {"detail", "Detail", "詳細"},
    {"policy_title", "Password policy", "パスワードポリシー"},
    {"policy_saved", "The policy is saved.", "ポリシーを保存しました。"},
    {"policy_PasswordHistoryCount", "Password history", "パスワード履歴数"},
    {"policy_PasswordHistoryCount_meaning", "A new password must differ from this many passwords, the current one included. 0: off.", "新しいパスワードは、現在のものを含むこの数の過去のパスワードと異なる必要があります。0 はオフ。"},
    {"policy_PasswordExpiryMonth", "Password validity (months)", "パスワード有効期間（月）"},
    {"policy_PasswordExpiryMonth_meaning", "A password expires this many months after it was set. 0: off (never expires).", "パスワードは設定からこの月数で期限切れになります。0 はオフ（期限なし）。"},
    {"policy_AccountLockInputErrorCount", "Wrong passwords before lock-out", "ロックまでの入力誤り回数"},
    {"policy_AccountLockInputErrorCount_meaning", "This many wrong passwords in a row lock the account. 0: off (no lock-out).", "この回数続けて誤るとアカウントがロックされます。0 はオフ（ロックなし）。"},
    {"policy_NewDeviceNotification", "Notify when a user logs in from a new computer", "新しいコンピューターからのログインを通知する"},
    {"policy_email1", "Notification address 1", "通知先アドレス1"},
    {"policy_email2", "Notification address 2", "通知先アドレス2"},
    {"nav_workgroups", "Workgroups", "ワークグループ"},
    {"nav_seats", "Empty seats", "空きシート"},
    {"nav_import", "Import users (CSV)", "ユーザーのインポート（CSV）"},
    {"only_seats", "Only seats without a password", "パスワード未設定のシートのみ"},
    {"edit_details", "Details", "詳細情報"},
    {"initialize_seat", "Hand the seat to a new person", "シートを新しい人に割り当てる"},
    {"initialize_hint", "The seat is reset (workgroups, grants, devices and sessions removed; the login history kept) and renamed; set a password afterwards.", "シートを初期化して（ワークグループ、権限付与、端末、セッションを削除。ログイン履歴は保持）名前を変更します。その後パスワードを設定してください。"},
    {"new_user_name", "New user name", "新しいユーザー名"},
    {"done_details", "The details are saved.", "詳細情報を保存しました。"},
    {"done_initialize", "The seat is reset for its new user.", "シートを新しいユーザー用に初期化しました。"},
    {"workgroups_title", "Workgroups", "ワークグループ"},
    {"workgroup_title", "Workgroup", "ワークグループ"},
    {"workgroup_name", "Workgroup name", "ワークグループ名"},
    {"add_workgroup", "Add a workgroup", "ワークグループの追加"},
    {"members", "Members", "メンバー"},
    {"add_member", "Add a member", "メンバーの追加"},
    {"remove_member", "Remove", "削除"},
    {"delete_workgroup", "Delete this workgroup", "このワークグループを削除"},
    {"no_workgroup", "There is no such workgroup in your group.", "グループにこのワークグループはありません。"},
    {"workgroup_added", "The workgroup is added.", "ワークグループを追加しました。"},
    {"workgroup_member_added", "The member is added.", "メンバーを追加しました。"},
    {"workgroup_member_removed", "The member is removed.", "メンバーを削除しました。"},
    {"workgroup_renamed", "The display name is saved.", "表示名を保存しました。"},
    {"workgroup_deleted", "The workgroup is deleted.", "ワークグループを削除しました。"},
    {"import_title", "Import users (CSV)", "ユーザーのインポート（CSV）"},
    {"import_hint", "The first line names the columns; UserName is required. A known user is updated; a new name takes the next empty seat. Nothing changes unless every row is accepted. Columns:", "1行目は列名です（UserName は必須）。既存のユーザーは更新され、新しい名前には空きシートが割り当てられます。すべての行が受け付けられた場合だけ変更されます。列:"},
    {"import_file", "CSV file", "CSV ファイル"},
    {"import_text", "CSV text", "CSV テキスト"},
    {"import_preview", "Preview", "プレビュー"},
    {"import_apply", "Apply", "適用"},
    {"import_problems", "Rows with problems", "問題のある行"},
    {"import_line", "Line", "行"},
    {"import_what", "What happens", "処理内容"},
    {"import_problem", "Problem", "問題"},
    {"import_new", "new user", "新規ユーザー"},
    {"import_update", "update", "更新"},
    {"import_from_seat", "new user on seat ", "新規ユーザー（シート）"},
    {"import_no_seat", "No empty seat is left for this user.", "このユーザーに割り当てる空きシートがありません。"},
    {"import_bad_csv", "The text is not CSV with a header line and at least one row.", "見出し行と1行以上のデータを持つ CSV ではありません。"},
    {"import_too_many", "At most 1000 rows at a time.", "一度に1000行までです。"},
    {"import_no_user_name", "The header line has no UserName column.", "見出し行に UserName 列がありません。"},
    {"import_refused", "Nothing was changed: correct the rows with problems.", "何も変更されていません。問題のある行を修正してください。"},
    {"import_done", "Every row was applied.", "すべての行を適用しました。"},
    {"nav_sso", "Single sign-on", "シングルサインオン"},
    {"sso_title", "Single sign-on", "シングルサインオン"},
    {"sso_saved", "The single sign-on settings are saved.", "シングルサインオンの設定を保存しました。"},
    {"sso_entity_id", "Our entity id (the audience)", "このサービスのエンティティ ID"},
    {"sso_acs", "Our assertion consumer address", "このサービスの ACS アドレス"},
    {"sso_acs_unset", "not set (sso_recipient)", "未設定（sso_recipient）"},
    {"sso_use", "The group signs in by single sign-on", "グループはシングルサインオンでサインインする"},
    {"sso_issuer", "Identity provider's issuer", "IdP の発行者（Issuer）"},
    {"sso_url", "Identity provider's sign-in address", "IdP のサインイン URL"},
    {"sso_cert_file", "Certificate file", "証明書ファイル"},
    {"sso_cert_text", "Certificate (PEM)", "証明書（PEM）"},
    {"sso_check", "Show the certificate", "証明書を確認"},
    {"sso_cert_checked", "The certificate as sent (not saved)", "送信された証明書（未保存）"},
    {"sso_cert_stored", "The stored certificate", "保存されている証明書"},
    {"sso_cert_unreadable", "This is neither a certificate nor a public key.", "証明書でも公開鍵でもありません。"},
    {"sso_kind", "Kind", "種類"},
    {"sso_cert", "Certificate", "証明書"},
    {"sso_public_key", "Public key", "公開鍵"},
    {"sso_subject", "Subject", "サブジェクト"},
    {"sso_cert_issuer", "Issued by", "発行者"},
    {"sso_valid_from", "Valid from (UTC)", "有効期間の開始（UTC）"},
    {"sso_valid_to", "Valid until (UTC)", "有効期間の終了（UTC）"},
    {"sso_expired", "expired", "期限切れ"},
    {"sso_key", "Key", "鍵"},
    {"sso_fingerprint", "SHA-256 fingerprint", "SHA-256 フィンガープリント"},
    {"sso_sign_in", "Sign in by single sign-on", "シングルサインオンでサインイン"},
    {"sso_to_idp", "On to your identity provider", "IdP へ進む"},
    {"sso_signed_in_title", "Signed in", "サインインしました"},
    {"sso_continue", "Continue to the console", "コンソールへ進む"},
    {"sso_no_recipient", "Single sign-on to the console needs the service's sso_recipient setting.", "コンソールのシングルサインオンにはサービスの sso_recipient 設定が必要です。"},
    {"sso_off", "This group does not sign in by single sign-on.", "このグループはシングルサインオンを使用していません。"},
    {"sso_no_request", "This answer of the identity provider belongs to no sign-in started here.", "この IdP の応答は、ここで開始したサインインのものではありません。"},
    {"sso_other_request", "The identity provider answered another sign-in, not this one.", "IdP の応答は別のサインインに対するものです。"},
    {"nav_grants", "Service grants", "サービス権限"},
    {"grants_title", "Service grants", "サービス権限"},
    {"grant_title", "Service grant", "サービス権限"},
    {"grant_none", "The product has no services yet (vexo-authd add-service).", "サービスはまだありません（vexo-authd add-service）。"},
    {"grant_service", "Service", "サービス"},
    {"grant_kind", "Kind", "種類"},
    {"grant_kind_app", "Application", "アプリケーション"},
    {"grant_kind_tool", "Tool", "ツール"},
    {"grant_setting", "Granted to", "付与対象"},
    {"grant_setting_1", "every user of the group", "グループの全ユーザー"},
    {"grant_setting_2", "nobody", "なし"},
    {"grant_setting_3", "the tiers, workgroups and users below", "以下の権限・ワークグループ・ユーザー"},
    {"grant_setting_4", "the users below only", "以下のユーザーのみ"},
    {"grant_tiers", "Authority tiers", "権限"},
    {"grant_add_user", "Grant to a user (user name)", "ユーザーに付与（ユーザー名）"},
    {"grant_users", "Users granted by name", "個別に付与されたユーザー"},
    {"grant_saved", "The grant is saved.", "権限を保存しました。"},
    {"no_service", "There is no such service.", "このサービスはありません。"},
    {"now", "now", "現在"},
    {"off", "off", "オフ"},
    {"save", "Save", "保存"},
};
// clang-format on

nlohmann::json Build(bool bJapanese) {
    // Starts as an object and not as null, so that even an empty table would give Text an object
    // to look in; value() throws on anything else.
    nlohmann::json t = nlohmann::json::object();
    // Copies each text of the chosen language under its key, so the result does not depend on the
    // table afterwards. The flag knows two languages only; a third needs a new member in SText,
    // another choice here and another object in Texts.
    for (const auto& row : kTexts) t[row.m_lpKey] = bJapanese ? row.m_lpJapanese : row.m_lpEnglish;
    return t;
}

}  // namespace

// The user's own choice comes first: LanguagePage stores "ja" or "en" in the cookie for a year.
// Only without a usable cookie does the browser's header decide.
ELang LanguageOf(const CHttpRequest& req) {
    const std::string chosen = CookieValue(req, kLanguageCookie);
    // The cookie must match exactly. An empty value or any other, such as "JA", is passed over and
    // the header is read instead.
    if (chosen == "ja") return ELang::kJapanese;
    if (chosen == "en") return ELang::kEnglish;
    // The first of the two in the header's order; quality values are rarely
    // out of order in what browsers send.
    std::string accept = req.Header("Accept-Language");
    // Language tags may come in either case, "JA" or "ja", and find() tells them apart. The cast
    // to unsigned char is needed because std::tolower is undefined for negative values, which a
    // plain char can hold for bytes above 127.
    for (char& c : accept) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Only the places of the two tags count. In "en-US,en;q=0.9,ja;q=0.8" en is at 0 and ja at 15,
    // which gives English; in "ja,en-US;q=0.9" ja is at 0 and en at 3, which gives Japanese.
    const size_t ja = accept.find("ja"), en = accept.find("en");
    // The test of ja against npos must stay: with neither tag in the header, as in "fr-FR", en is
    // npos too, and without that test the answer would be Japanese. With it, such a header and an
    // empty one give English.
    return ja != std::string::npos && (en == std::string::npos || ja < en) ? ELang::kJapanese
                                                                           : ELang::kEnglish;
}

// The tags are the same two strings that the language cookie holds. Anything other than kJapanese
// counts as English, here as in Texts and RefusalLines, so a new ELang value would pass as English
// in all three until each is extended.
const char* LanguageTag(ELang eLang) {
    return eLang == ELang::kJapanese ? "ja" : "en";
}

// Returns a reference to a shared object and no copy. It stays valid until the program ends and is
// const, so several requests can read it at once without a lock.
const nlohmann::json& Texts(ELang eLang) {
    // Both languages are built at the first call, whichever is asked for. The language guarantees
    // that this happens once, even if several threads arrive together; the others wait until it is
    // done.
    static const nlohmann::json english = Build(false), japanese = Build(true);
    return eLang == ELang::kJapanese ? japanese : english;
}

// The key is also the default, so an unknown one comes back unchanged: an authority numbered 7
// would be shown as "authority_7". This lets callers build keys from numbers and field names
// without checking them first. The result is a copy that the caller may join with other text, as
// the wait message of the sign-in page does.
std::string Text(ELang eLang, const std::string& lpKey) {
    return Texts(eLang).value(lpKey, lpKey);
}

}  // namespace vexoauthd::console
