#include "SqliteSchema.h"

#include <iterator>

namespace vexoauthd {

// Group names, and user names within a group, become one name whatever their
// ASCII letter case (NOCASE folds ASCII letters only). Names already stored in
// several cases stay as they are: they keep matching their exact spelling, and
// Migrate lists them. Any new or renamed name that equals another's without
// regard to case is refused here, whichever instance of the service writes it.
const char* const kSqliteNamesWithoutCase = R"sql(
CREATE INDEX tenants_name_nocase ON tenants(name COLLATE NOCASE);
CREATE INDEX users_name_nocase ON users(tenant_id, user_name COLLATE NOCASE);
CREATE TRIGGER tenants_name_nocase_insert BEFORE INSERT ON tenants
WHEN EXISTS (SELECT 1 FROM tenants WHERE name = NEW.name COLLATE NOCASE)
BEGIN
    SELECT RAISE(ABORT, 'a group of this name exists (letter case aside)');
END;
CREATE TRIGGER tenants_name_nocase_update BEFORE UPDATE OF name ON tenants
WHEN NEW.name <> OLD.name AND EXISTS (
    SELECT 1 FROM tenants WHERE id <> NEW.id AND name = NEW.name COLLATE NOCASE)
BEGIN
    SELECT RAISE(ABORT, 'a group of this name exists (letter case aside)');
END;
CREATE TRIGGER users_name_nocase_insert BEFORE INSERT ON users
WHEN EXISTS (
    SELECT 1 FROM users WHERE tenant_id = NEW.tenant_id AND user_name = NEW.user_name COLLATE NOCASE)
BEGIN
    SELECT RAISE(ABORT, 'a user of this name exists in the group (letter case aside)');
END;
CREATE TRIGGER users_name_nocase_update BEFORE UPDATE OF user_name ON users
WHEN NEW.user_name <> OLD.user_name AND EXISTS (
    SELECT 1 FROM users WHERE tenant_id = NEW.tenant_id AND id <> NEW.id
    AND user_name = NEW.user_name COLLATE NOCASE)
BEGIN
    SELECT RAISE(ABORT, 'a user of this name exists in the group (letter case aside)');
END;
)sql";
// Names become one name whatever their letter case or compatibility form:
// each keeps a key (NameKey, computed by this program, not by SQL) that is
// unique in its group. Names already stored under one key keep matching their
// exact spelling: of each such set the first stored holds the key (name_twin
// 0), the others are twins (name_twin = their id), so the unique index still
// holds and nobody is renamed; the migration lists them. The triggers refuse
// a new name whose key any other row has, twins included.
const char* const kSqliteNameKeys = R"sql(
ALTER TABLE tenants ADD COLUMN name_key TEXT NOT NULL DEFAULT '';
ALTER TABLE tenants ADD COLUMN name_twin INTEGER NOT NULL DEFAULT 0;
ALTER TABLE users ADD COLUMN name_key TEXT NOT NULL DEFAULT '';
ALTER TABLE users ADD COLUMN name_twin INTEGER NOT NULL DEFAULT 0;
DROP TRIGGER tenants_name_nocase_insert;
DROP TRIGGER tenants_name_nocase_update;
DROP TRIGGER users_name_nocase_insert;
DROP TRIGGER users_name_nocase_update;
DROP INDEX tenants_name_nocase;
DROP INDEX users_name_nocase;
)sql";
// After the keys are filled in.
const char* const kSqliteNameKeysFilled = R"sql(
CREATE INDEX tenants_name_folded_fill ON tenants(name_key);
CREATE INDEX users_name_folded_fill ON users(tenant_id, name_key);
UPDATE tenants SET name_twin = id WHERE EXISTS (
    SELECT 1 FROM tenants o WHERE o.name_key = tenants.name_key AND o.id < tenants.id);
UPDATE users SET name_twin = id WHERE EXISTS (
    SELECT 1 FROM users o WHERE o.tenant_id = users.tenant_id AND o.name_key = users.name_key
    AND o.id < users.id);
DROP INDEX tenants_name_folded_fill;
DROP INDEX users_name_folded_fill;
CREATE UNIQUE INDEX tenants_name_folded ON tenants(name_key, name_twin);
CREATE UNIQUE INDEX users_name_folded ON users(tenant_id, name_key, name_twin);
CREATE TRIGGER tenants_name_folded_insert BEFORE INSERT ON tenants
WHEN NEW.name_twin = 0 AND EXISTS (SELECT 1 FROM tenants WHERE name_key = NEW.name_key)
BEGIN
    SELECT RAISE(ABORT, 'a group of this name exists (letter case and width aside)');
END;
CREATE TRIGGER tenants_name_folded_update BEFORE UPDATE OF name, name_key ON tenants
WHEN NEW.name <> OLD.name AND EXISTS (
    SELECT 1 FROM tenants WHERE id <> NEW.id AND name_key = NEW.name_key)
BEGIN
    SELECT RAISE(ABORT, 'a group of this name exists (letter case and width aside)');
END;
CREATE TRIGGER users_name_folded_insert BEFORE INSERT ON users
WHEN NEW.name_twin = 0 AND EXISTS (
    SELECT 1 FROM users WHERE tenant_id = NEW.tenant_id AND name_key = NEW.name_key)
BEGIN
    SELECT RAISE(ABORT, 'a user of this name exists in the group (letter case and width aside)');
END;
CREATE TRIGGER users_name_folded_update BEFORE UPDATE OF user_name, name_key ON users
WHEN NEW.user_name <> OLD.user_name AND EXISTS (
    SELECT 1 FROM users WHERE tenant_id = NEW.tenant_id AND id <> NEW.id
    AND name_key = NEW.name_key)
BEGIN
    SELECT RAISE(ABORT, 'a user of this name exists in the group (letter case and width aside)');
END;
)sql";

// Each entry brings the schema from version i to i + 1. Entries are never
// edited once released; a change of schema is a new entry.
const char* const kSqliteMigrations[] = {
    R"sql(
CREATE TABLE product (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    product_key BLOB NOT NULL,
    maintenance INTEGER NOT NULL DEFAULT 0,
    hours_from INTEGER NOT NULL DEFAULT -1,
    hours_to INTEGER NOT NULL DEFAULT -1
);
CREATE TABLE tenants (
    id INTEGER PRIMARY KEY,
    key_name TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL UNIQUE,
    display_name TEXT NOT NULL,
    state INTEGER NOT NULL DEFAULT 0,
    pw_history_count INTEGER NOT NULL DEFAULT 0,
    pw_expiry_months INTEGER NOT NULL DEFAULT 0,
    lock_count INTEGER NOT NULL DEFAULT 0,
    new_device_notification INTEGER NOT NULL DEFAULT 0,
    notify_email1 TEXT NOT NULL DEFAULT '',
    notify_email2 TEXT NOT NULL DEFAULT '',
    sso_configured INTEGER NOT NULL DEFAULT 0,
    use_sso INTEGER NOT NULL DEFAULT 0,
    issuer TEXT NOT NULL DEFAULT '',
    url TEXT NOT NULL DEFAULT '',
    cert_key TEXT NOT NULL DEFAULT ''
);
CREATE TABLE users (
    id INTEGER PRIMARY KEY,
    tenant_id INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    key_name TEXT NOT NULL UNIQUE,
    user_name TEXT NOT NULL,
    display_name TEXT NOT NULL DEFAULT '',
    display_name_f TEXT NOT NULL DEFAULT '',
    email TEXT NOT NULL DEFAULT '',
    authority_type INTEGER NOT NULL DEFAULT 2,
    data_access INTEGER NOT NULL DEFAULT 2,
    new_device_flag INTEGER NOT NULL DEFAULT 0,
    change_request_flag INTEGER NOT NULL DEFAULT 0,
    lock_flag INTEGER NOT NULL DEFAULT 0,
    idp_name_id TEXT NOT NULL DEFAULT '',
    allow_vantel INTEGER NOT NULL DEFAULT 1,
    password_hash TEXT NOT NULL DEFAULT '',
    password_changed_at INTEGER NOT NULL DEFAULT 0,
    failed_count INTEGER NOT NULL DEFAULT 0,
    encryption_key BLOB NOT NULL,
    last_login_at INTEGER NOT NULL DEFAULT 0,
    office_id TEXT NOT NULL DEFAULT '',
    user_type INTEGER NOT NULL DEFAULT 8,
    etax_user_id TEXT NOT NULL DEFAULT '',
    ltax_user_id TEXT NOT NULL DEFAULT '',
    registration_no TEXT NOT NULL DEFAULT '',
    UNIQUE (tenant_id, user_name)
);
CREATE INDEX users_idp ON users(tenant_id, idp_name_id);
CREATE TABLE password_history (
    id INTEGER PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    hash TEXT NOT NULL,
    set_at INTEGER NOT NULL
);
CREATE INDEX password_history_user ON password_history(user_id, id);
CREATE TABLE devices (
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    computer_name TEXT NOT NULL,
    first_seen INTEGER NOT NULL,
    PRIMARY KEY (user_id, computer_name)
);
CREATE TABLE outbox (
    id INTEGER PRIMARY KEY,
    tenant_id INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    created_at INTEGER NOT NULL,
    recipient TEXT NOT NULL,
    subject TEXT NOT NULL,
    body TEXT NOT NULL
);
CREATE TABLE sessions (
    id INTEGER PRIMARY KEY,
    token_hash TEXT NOT NULL UNIQUE,
    login_key TEXT NOT NULL,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    tenant_id INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    created_at INTEGER NOT NULL,
    last_seen_at INTEGER NOT NULL,
    computer_name TEXT NOT NULL,
    ip_address TEXT NOT NULL,
    account_type INTEGER NOT NULL
);
CREATE INDEX sessions_user ON sessions(user_id);
CREATE INDEX sessions_last_seen ON sessions(last_seen_at);
CREATE INDEX sessions_created ON sessions(created_at);
CREATE TABLE workgroups (
    id INTEGER PRIMARY KEY,
    tenant_id INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    key_name TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    display_name TEXT NOT NULL DEFAULT '',
    UNIQUE (tenant_id, name)
);
CREATE TABLE workgroup_members (
    workgroup_id INTEGER NOT NULL REFERENCES workgroups(id) ON DELETE CASCADE,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    PRIMARY KEY (workgroup_id, user_id)
);
CREATE INDEX workgroup_members_user ON workgroup_members(user_id);
CREATE TABLE services (
    id INTEGER PRIMARY KEY,
    key_name TEXT NOT NULL UNIQUE,
    kind INTEGER NOT NULL,
    name TEXT NOT NULL
);
CREATE TABLE grant_settings (
    tenant_id INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    service_id INTEGER NOT NULL REFERENCES services(id) ON DELETE CASCADE,
    setting INTEGER NOT NULL,
    PRIMARY KEY (tenant_id, service_id)
);
CREATE TABLE grant_tiers (
    tenant_id INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    service_id INTEGER NOT NULL REFERENCES services(id) ON DELETE CASCADE,
    tier INTEGER NOT NULL,
    PRIMARY KEY (tenant_id, service_id, tier)
);
CREATE TABLE grant_workgroups (
    tenant_id INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    service_id INTEGER NOT NULL REFERENCES services(id) ON DELETE CASCADE,
    workgroup_id INTEGER NOT NULL REFERENCES workgroups(id) ON DELETE CASCADE,
    PRIMARY KEY (tenant_id, service_id, workgroup_id)
);
CREATE TABLE grant_users (
    tenant_id INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    service_id INTEGER NOT NULL REFERENCES services(id) ON DELETE CASCADE,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    PRIMARY KEY (tenant_id, service_id, user_id)
);
CREATE TABLE login_history (
    id INTEGER PRIMARY KEY,
    tenant_id INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    user_key_name TEXT NOT NULL,
    user_name TEXT NOT NULL,
    user_display_name TEXT NOT NULL,
    operation_type INTEGER NOT NULL,
    account_type INTEGER NOT NULL,
    computer_name TEXT NOT NULL,
    ip_address TEXT NOT NULL,
    at INTEGER NOT NULL
);
CREATE INDEX login_history_tenant_at ON login_history(tenant_id, at);
)sql",
    kSqliteNamesWithoutCase,
    // Shared by every instance on the store: accepted SSO assertion ids, and
    // who delivers which notice of the outbox.
    R"sql(
CREATE TABLE sso_assertions (
    issuer TEXT NOT NULL,
    assertion_id TEXT NOT NULL,
    keep_until INTEGER NOT NULL,
    PRIMARY KEY (issuer, assertion_id)
);
CREATE INDEX sso_assertions_keep_until ON sso_assertions(keep_until);
ALTER TABLE outbox ADD COLUMN claimed_by TEXT NOT NULL DEFAULT '';
ALTER TABLE outbox ADD COLUMN claimed_until INTEGER NOT NULL DEFAULT 0;
ALTER TABLE outbox ADD COLUMN sent_at INTEGER NOT NULL DEFAULT 0;
)sql",
    // Guessing throttle and security events.
    R"sql(
CREATE TABLE login_throttle (
    key TEXT PRIMARY KEY,
    kind INTEGER NOT NULL,
    group_name TEXT NOT NULL,
    user_name TEXT NOT NULL,
    address TEXT NOT NULL,
    failures INTEGER NOT NULL,
    last_failure_ms INTEGER NOT NULL,
    blocked_until_ms INTEGER NOT NULL,
    reset_at_ms INTEGER NOT NULL,
    throttled_since_ms INTEGER NOT NULL
);
CREATE INDEX login_throttle_reset ON login_throttle(reset_at_ms);
CREATE TABLE security_events (
    id INTEGER PRIMARY KEY,
    at INTEGER NOT NULL,
    kind TEXT NOT NULL,
    group_name TEXT NOT NULL,
    user_name TEXT NOT NULL,
    address TEXT NOT NULL,
    reason TEXT NOT NULL,
    actor TEXT NOT NULL,
    detail TEXT NOT NULL
);
CREATE INDEX security_events_at ON security_events(at);
)sql",
    // Delivery of the outbox by the service itself: attempts, back-off, and
    // notices kept as failed for the operator to see.
    R"sql(
ALTER TABLE outbox ADD COLUMN state INTEGER NOT NULL DEFAULT 0;
ALTER TABLE outbox ADD COLUMN attempts INTEGER NOT NULL DEFAULT 0;
ALTER TABLE outbox ADD COLUMN next_attempt_at INTEGER NOT NULL DEFAULT 0;
ALTER TABLE outbox ADD COLUMN last_error TEXT NOT NULL DEFAULT '';
)sql",
    // PostgreSQL's users table got room for updates in place; SQLite has no
    // such setting, and both stores keep one version number.
    R"sql(
SELECT 1;
)sql",
    kSqliteNameKeys,
    // Known devices: the hashes of the proofs given after proven passwords.
    R"sql(
CREATE TABLE device_proofs (
    token_hash TEXT PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    account_key TEXT NOT NULL,
    issued_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL
);
CREATE INDEX device_proofs_user ON device_proofs(user_id, issued_at);
)sql",
};

const size_t kSqliteMigrationCount = std::size(kSqliteMigrations);

}  // namespace vexoauthd
