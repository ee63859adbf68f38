#pragma once

namespace tv::shell {

// Sends the process's standard output and standard error to the system log, one
// record per line (standard error at error priority). With TELVANE_LOG_TEE=1 the
// lines are also copied to the original standard error.
void redirect_logs_to_syslog();

}  // namespace tv::shell
