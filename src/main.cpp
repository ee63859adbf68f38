/*
 * Parses the command line, then either finishes there with its exit status or stores the options
 * before the application starts.
 */
#include "../shell/command_line.h"
#include "app_context.h"
#include "lib.h"

int main(int argc, char** argv) {
  tv::shell::CommandLine cl = tv::shell::parse_command_line(argc, argv, tv::built_in_version());
  if (cl.action != tv::shell::CommandLine::Action::Run) return tv::shell::finish_command_line(cl);
  tv::shell::launch_options() = std::move(cl.options);
  tv::start_app();
  return 0;
}
