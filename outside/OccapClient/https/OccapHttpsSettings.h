// Reading and checking the HTTPS client's settings (docs/client.md).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "OccapClient.h"

// The environment variables and file keys, in one place for the docs and tests.
#define OCCAP_ENV_SERVICE_URL "VEXO_AUTH_SERVICE_URL"
#define OCCAP_ENV_CA_BUNDLE "VEXO_AUTH_CA_BUNDLE"
#define OCCAP_CONFIG_FILE_NAME "client.conf"

// OWASP's floor for argon2id: 19 MiB with 2 passes.
#define OCCAP_MIN_HASH_MEMLIMIT_BYTES (size_t{19} * 1024 * 1024)
#define OCCAP_MIN_HASH_OPSLIMIT 2ull

// Looks up an environment variable; null when unset.
typedef std::function<const char*(const char*)> OccapGetEnvFn;

// Applies one configuration text (lines "key = value", "#" comments) to the
// settings. lpSource names the file in messages. false with the message of the
// first bad line; the settings may then be partly changed.
bool OccapApplySettingsText(const std::string& strText, const std::string& strSource,
                            COccapHttpsSettings& settings, std::string& strError);

// Each system's form (OccapClientSystem.cpp, win32/OccapClientSystem.cpp):
//
// The configuration files in the order they are applied (system first, so that
// the user's file wins): on Linux /etc/vexo/client.conf, then
// $XDG_CONFIG_HOME/vexo/client.conf (or ~/.config/vexo/client.conf); on
// Windows %ProgramData%\vexo\client.conf, then %APPDATA%\vexo\client.conf.
std::vector<std::string> OccapSettingsFiles(const OccapGetEnvFn& getEnv);
// The same places as a reader is told them in a message.
const char* OccapSettingsFilesHint();
// The default cache directory: $XDG_STATE_HOME/vexo/login-cache (or
// ~/.local/state/vexo/login-cache), %LOCALAPPDATA%\vexo\login-cache on
// Windows; empty when no home is known.
std::string OccapDefaultCacheDir(const OccapGetEnvFn& getEnv);
// Whether a path names its folder from the root ("/..." or "C:\...").
bool OccapIsAbsolutePath(const std::string& strPath);
// What only this system refuses (Windows: a ca_bundle, since trust comes from
// the certificate store); the message tells what to do instead.
[[nodiscard]] bool OccapCheckSystemSettings(const COccapHttpsSettings& settings,
                                            std::string& strError);

// The whole loading with an environment and file list of the caller's choice.
bool OccapLoadHttpsSettingsFrom(const OccapGetEnvFn& getEnv,
                                const std::vector<std::string>& rcFiles,
                                COccapHttpsSettings& settings, std::string& strError);

// Checks settings before a backend uses them; the message tells what is wrong.
[[nodiscard]] bool OccapCheckHttpsSettings(const COccapHttpsSettings& settings,
                                           std::string& strError);
