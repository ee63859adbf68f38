// Process start-up and the command table.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>

#include "../shell/context.h"
#include "command.h"
#include "dispatch.h"
#include "env.h"

namespace tv {

// Switches on the shell's log redirection, then runs the application.
void start_app();

// Sets the allocator up for large short-lived buffers (called by start_app).
void tune_allocator();

// The start-up sequence; returns when the shell's event loop ends.
void run();

// Every command this build answers, in table order.
std::span<const CommandSpec> all_commands();

std::string greet(std::string_view name);

// Runs `build` on a named thread with an 8 MiB stack and waits for it. The process
// stops with "unable to create thread with 8MiB stack" when the thread cannot start,
// and exits with status 101 when building fails.
shell::AppContext build_context_on_thread(const std::function<shell::AppContext()>& build);

// The six managed stores, created empty, and the scope of the file commands, with an
// Env over them: what `run` registers with the shell, and what tests and benchmarks
// dispatch against. The scope starts empty: no path is reachable.
struct Stores {
  std::shared_ptr<SessionStore> sessions = std::make_shared<SessionStore>();
  std::shared_ptr<FileSendStore> file_send = std::make_shared<FileSendStore>();
  std::shared_ptr<FileReceiveStore> file_receive = std::make_shared<FileReceiveStore>();
  std::shared_ptr<TerminalStore> terminal = std::make_shared<TerminalStore>();
  std::shared_ptr<OpusDecodeStore> opus = std::make_shared<OpusDecodeStore>();
  std::shared_ptr<ControlledStore> controlled = std::make_shared<ControlledStore>();
  std::shared_ptr<PathScope> paths = std::make_shared<PathScope>();

  Env env() { return Env{*sessions, *file_send, *file_receive, *terminal, *opus, *controlled, *paths}; }
};

}  // namespace tv
