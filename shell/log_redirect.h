#pragma once

#include <string_view>

namespace tv::shell {

// Sends the process's standard output and standard error to the system log, one
// record per line (standard error at error priority). The lines are also copied to
// the original standard error when it is a terminal, when the system log cannot be
// reached, or with TELVANE_LOG_TEE=1 (TELVANE_LOG_TEE=0 never copies them).
void redirect_logs_to_syslog();

// One line that ends the process, "telvane: <line>": always on the process's own
// standard error (the one before any redirection), and in the system log when the
// logs go there.
void print_fatal(std::string_view line);

}  // namespace tv::shell
