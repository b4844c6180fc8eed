// The inside of the diagnostic channel (OccapLogLine in OccapClient.h): its
// level and file, and the note of the thread's last request.
#pragma once

#include <string>

#include "OccapClient.h"

#define OCCAP_ENV_LOG "VEXO_AUTH_LOG"
#define OCCAP_ENV_LOG_FILE "VEXO_AUTH_LOG_FILE"

// "", "off", "warn", "info" or "debug"; false for any other text.
bool OccapParseLogLevel(const std::string& strText, EOccapLogLevel& nLevel);

// Takes the level and file of loaded settings. Until then (and in a process
// whose settings never load) the channel follows the environment alone.
void OccapConfigureLog(const COccapHttpsSettings& settings);

// Called before every request to the service.
void OccapNoteRequest(const std::string& strOperation, const std::string& strRequestId);
