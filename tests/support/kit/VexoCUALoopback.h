// Ports on 127.0.0.1 for the peers that tests start.
#pragma once

namespace vexocua::testkit {

// A port that was free a moment ago (another program may take it before the
// caller binds it: retry on "address in use"); 0 when none could be found.
int FreeLoopbackPort();

// Whether something accepts TCP connections on 127.0.0.1:nPort now.
bool AcceptsOnLoopback(int nPort);

}  // namespace vexocua::testkit
