#pragma once

#include <string_view>

namespace tv::shell {

// Sends the process's standard output and standard error to the system log, one
// record per line (standard error at error priority). With TELVANE_LOG_TEE=1 the
// lines are also copied to the original standard error.
void redirect_logs_to_syslog();

// A failure that stops the start-up: logged, and also written to the standard error the
// process was started with (a terminal, say) when that no longer shows the log.
void report_startup_failure(std::string_view line);

}  // namespace tv::shell
