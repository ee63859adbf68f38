// The program's switches: what `telvane --help` documents, read into the
// shell's launch options before anything else starts.
#pragma once

#include <string>
#include <string_view>

#include "app.h"

namespace tv::shell {

// Exit statuses of the program, as --help lists them.
namespace exit_status {
inline constexpr int kOk = 0;
inline constexpr int kFailed = 1;       // the window host could not run, or its browser failed
inline constexpr int kUsage = 2;        // the command line was not understood
inline constexpr int kContext = 101;    // building the application context failed
inline constexpr int kAborted = 134;    // start-up aborted: no thread could be started
}  // namespace exit_status

struct CommandLine {
  enum class Action { Run, Help, Version, Refuse } action = Action::Run;
  LaunchOptions options;
  // Help: the help text; Version: the version line; Refuse: what was wrong, then the usage.
  std::string text;
};

// Reads argv. `version` is the built-in configuration's version.
CommandLine parse_command_line(int argc, const char* const* argv, std::string_view version);

// For an action other than Run: prints its text (help and version on standard
// output, a refusal on standard error) and answers the exit status.
int finish_command_line(const CommandLine& cl);

}  // namespace tv::shell
