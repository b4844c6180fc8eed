// The tool's own defaults in $XDG_CONFIG_HOME/vexo/vexocua.conf ("key = value"
// lines): the group and user that `login` takes when -g or -u is not given.
#pragma once

#include <map>
#include <string>

#include "VexoCuaApp.h"

// The keys `vexocua config set` accepts.
#define VEXOCUA_CONFIG_KEYS "group, user"

// The file (~/.config/vexo/vexocua.conf when XDG_CONFIG_HOME is unset).
std::string VexoCuaConfigPath();

// The values of the file; a missing file holds none. false with a message
// naming the file and line.
bool VexoCuaReadConfig(std::map<std::string, std::string>& rcValues, std::string& strError);

// Fills the group and user of a password login that the command line left out:
// from the file, else asked on a terminal. false after a usage error (nExit).
bool VexoCuaLoginDefaults(CVexoCuaOptions& o, bool bSaml, CVexoCuaIO& io, int& nExit);

int VexoCuaConfigSet(const CVexoCuaOptions& o, CVexoCuaIO& io);
int VexoCuaConfigGet(const CVexoCuaOptions& o, CVexoCuaIO& io);
