// The console's templates and assets, compiled into the binary (Embed.cmake):
// the service serves them with nothing installed beside it.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace vexoauthd::console {

// File name (without folder) to its bytes.
const std::map<std::string, std::string_view>& EmbeddedFiles();

}  // namespace vexoauthd::console
