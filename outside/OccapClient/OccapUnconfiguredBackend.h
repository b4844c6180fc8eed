// The backend that knows no service, for a process whose settings cannot be
// used: every call names the settings' fault as the cause.
#pragma once

#include <memory>
#include <string>

#include "OccapClient.h"

// As OccapCreateUnconfiguredBackend, the message naming strSettingsError
// (UTF-8; empty: no more said).
std::shared_ptr<OccapClientBackend> OccapCreateUnconfiguredBackendFor(
    const std::string& strSettingsError);
