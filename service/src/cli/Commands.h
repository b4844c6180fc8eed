// The command line of vexo-authd: init, serve and the operator's commands.
#pragma once

namespace vexoauthd {

int RunCommandLine(int argc, char** argv);

}  // namespace vexoauthd
