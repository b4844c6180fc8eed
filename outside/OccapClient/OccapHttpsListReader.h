// Answers read straight into the client's records, without building a JSON
// document first: the list answers are the largest the service gives, and a
// document of them costs more than the transfer (an allocation per key and
// value). The checks are those of the document readers: a missing or mistyped
// field is a protocol failure.
#pragma once

#include <optional>

#include "OccapClient.h"
#include "OccapHttpsTransport.h"

// The answer to GetWorkgroupList or GetWorkgroupListByUser: nullopt when it
// has no (or a null) "WorkgroupList". A refusal or an answer that is not a
// JSON object throws as OccapCheckServiceReply does.
std::optional<OccapUAWorkgroupList> OccapReadWorkgroupListReply(const COccapHttpReply& reply,
                                                                const char* lpOperation);
