#include "ServiceLog.h"

#include "TimeText.h"

#include <iostream>
#include <mutex>

namespace vexoauthd {

void LogLine(const std::string& lpText) {
    static std::mutex s_mutex;
    std::string line = FormatUtc(NowSeconds()) + " " + lpText + "\n";
    std::lock_guard lock(s_mutex);
    std::cerr << line << std::flush;
}

}  // namespace vexoauthd
