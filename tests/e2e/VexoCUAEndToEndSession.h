// What the end-to-end tests read back through the public classes: the error
// record and the session's login as any of its processes sees it.
#pragma once

#include <string>

namespace vexocua::e2e {

// The error record's code, and its code and message together.
std::string LastCode();
std::string LastError();

// What the session shows to any of its processes, read in this one.
struct CSessionView {
    bool m_bLogin = false;
    std::string m_strGroup;
    std::string m_strUser;
    bool m_bCache = false;
};
CSessionView ViewSession();

}  // namespace vexocua::e2e
