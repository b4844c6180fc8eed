// Names where the library wants keys, and keys where it wants names: people
// know users and workgroups by name, the records and some operations by
// 32-digit key. Every command takes either; the group's lists resolve them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "VexoCuaApp.h"
#include "VexoAfx.h"

// The keys of the users (or workgroups) named or keyed by rcItems (repeated
// options or comma lists). false after reporting an item that names nobody
// (nExit 3) or a failure of the list (nExit as reported).
bool VexoCuaUserKeysOf(const std::vector<std::string>& rcItems, CStringArray& rcKeys,
                       CVexoCuaIO& io, int& nExit);
bool VexoCuaWorkgroupKeysOf(const std::vector<std::string>& rcItems, CStringArray& rcKeys,
                            CVexoCuaIO& io, int& nExit);

// The name of a user (or workgroup) given by name or key. A text that does
// not look like a key is taken as a name without asking the service.
bool VexoCuaUserNameOf(const std::string& strGiven, std::string& strName, CVexoCuaIO& io,
                       int& nExit);
bool VexoCuaWorkgroupNameOf(const std::string& strGiven, std::string& strName, CVexoCuaIO& io,
                            int& nExit);

// The names of the group's users and workgroups by their keys (UTF-8), for
// showing grants by name. Empty when the lists cannot be read: keys are then
// shown as they are.
std::map<std::string, std::string> VexoCuaNamesByKey(CVexoCuaIO& io);

// 32 hexadecimal digits, the form of the service's keys.
bool VexoCuaLooksLikeKey(const std::string& strText);
