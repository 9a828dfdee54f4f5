// Plays a host that installs its own liblog logger (__android_log_set_logger), as a service's
// logging framework does: every line the library writes then goes through the real liblog to
// it. It records the library's lines and hands each to the test's hook on the logging thread,
// where the hook may call back into the library.
#pragma once

#include <functional>
#include <vector>

#include "log_lines.h"

namespace hostlogger {
// Installs the logger (every priority passes) with `hook`, replacing the test's earlier one.
void Install(std::function<void(const LogLine&)> hook = nullptr);
std::vector<LogLine> Lines();
void Clear();
}  // namespace hostlogger
