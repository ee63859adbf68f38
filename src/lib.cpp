/*
 * Starts the application and ties its parts together. start_app tunes the allocator, sets up
 * logging and calls run, which creates the stores and plugins, builds the context on a thread of
 * its own and hands control to the shell's builder. The command dispatcher is created only in the
 * setup callback, once the path rules are in place, and is destroyed before the stores and
 * backends it works with.
 */
#include "src/lib.h"

#include <malloc.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <vector>

#include "shell/builder.h"
#include "shell/command_line.h"
#include "shell/log_redirect.h"
#include "shell/plugins.h"
#include "src/app_context.h"
#include "src/audio_codec.h"
#include "src/audio_session.h"
#include "src/base/log.h"
#include "src/clipboard.h"
#include "src/controlled.h"
#include "src/e2e.h"
#include "src/file_xfer.h"
#include "src/screenshot.h"
#include "src/secure_store.h"
#include "src/terminal.h"
#include "src/wol.h"

namespace tv {

std::string greet(std::string_view name) { return "hello, " + std::string(name) + " (vorlith M0 ready)"; }

namespace {

Reply cmd_greet(const Input& in, Env&) {
  TV_READ(name, in.key<std::string>("name"));
  return ok(greet(name));
}

constexpr CommandSpec kLibCommands[] = {{"greet", Mode::Sync, cmd_greet}};

// Copies each module's table into one; all_commands calls this once and keeps the result.
std::vector<CommandSpec> collect() {
  std::vector<CommandSpec> all(std::begin(kLibCommands), std::end(kLibCommands));
  for (auto part : {clipboard_commands(), screenshot_commands(), secure_store_commands(), e2e_commands(),
                    file_xfer_commands(), controlled_commands(), terminal_commands(), wol_commands(),
                    audio_codec_commands()}) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// Both error messages in build_context_on_thread name this size in words, so they must change with
// it.
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// The application's own folders: data (with its temporary folder and inbox), the inbox
// in the download folder, and the screenshot folder.
PathScope::AppFolders app_folders(const std::string& data_dir) {
  PathScope::AppFolders f;
  f.data = data_dir;
  // Without a download folder `inbox` keeps its default value.
  if (auto d = shell::download_dir()) f.inbox = *d + "/" + std::string(kInboxFolder);
  f.screenshots = screenshot_dir(std::getenv("HOME"));
  return f;
}

}  // namespace

shell::AppContext build_context_on_thread(const std::function<shell::AppContext()>& build) {
  // The job lives on this function's stack and is shared with the thread without a lock: the
  // thread alone writes the results, and they are read only after the join.
  struct Job {
    const std::function<shell::AppContext()>* build;
    std::optional<shell::AppContext> context;
    std::string error;
  } job{&build, std::nullopt, {}};
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kContextStack) != 0) {
    shell::print_fatal("unable to create thread with 8MiB stack");
    std::abort();
  }
  auto body = [](void* p) -> void* {
    pthread_setname_np(pthread_self(), "app-context");
    auto* j = static_cast<Job*>(p);
    // An exception leaving the thread's function would end the process, so it is turned into text
    // for the calling thread to report.
    try {
      j->context = (*j->build)();
    } catch (const std::exception& e) {
      j->error = e.what();
    } catch (...) {
      j->error = "unknown failure";
    }
    return nullptr;
  };
  if (pthread_create(&thread, &attr, body, &job) != 0) {
    pthread_attr_destroy(&attr);
    shell::print_fatal("unable to create thread with 8MiB stack");
    std::abort();
  }
  // A thread already created does not depend on its attributes any more.
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  // An empty context means that `build` threw. _Exit then ends the process without running
  // destructors or exit handlers.
  if (!job.context) {
    shell::print_fatal("building the application context failed: " + job.error);
    std::_Exit(shell::exit_status::kContext);
  }
  return std::move(*job.context);
}

std::span<const CommandSpec> all_commands() {
  // The table is built on the first call, and later calls get a span over the same vector.
  static const std::vector<CommandSpec> table = collect();
  return table;
}

void run() {
  shell::Builder builder;
  Stores stores;
  auto clipboard = std::make_shared<shell::ClipboardPlugin>();
  // What the user picks becomes reachable by the file commands, for this run.
  auto dialog = std::make_shared<shell::DialogPlugin>(
      [paths = stores.paths](const std::vector<std::string>& chosen, bool directory) { paths->grant(chosen, directory); });
  // The file-system plugin reads a picked file too, and nothing else beyond its scope.
  auto fs = std::make_shared<shell::FsPlugin>([paths = stores.paths](const std::string& path) {
    return paths->check(path, PathScope::Use::PickedFile).has_value();
  });
  builder.plugin(std::make_shared<shell::OsPlugin>())
      .plugin(dialog)
      .plugin(fs)
      .plugin(clipboard)
      .plugin(std::make_shared<shell::PathModule>())
      .plugin(std::make_shared<shell::AppModule>());

  builder.manage(stores.sessions)
      .manage(stores.file_send)
      .manage(stores.file_receive)
      .manage(stores.terminal)
      .manage(stores.opus)
      .manage(stores.controlled);

  // One launch option chooses credentials held in memory instead of the secret service.
  std::unique_ptr<CredentialBackend> credentials =
      shell::launch_options().secure_store_memory ? make_memory_credentials()
                                                  : make_secret_service_credentials(std::string(kCredentialService));
  std::unique_ptr<AudioSession> audio_session = make_linux_audio_session();
  // Env receives plain pointers, so the clipboard, credentials and audio session must outlive the
  // dispatcher; declaring them before it ensures that on normal return as well.
  Env env = stores.env();
  env.clipboard = clipboard.get();
  env.credentials = credentials.get();
  env.audio_session = audio_session.get();
  std::unique_ptr<Dispatcher> dispatcher;
  // The handler holds a reference to the still empty pointer. A call arriving before setup has
  // filled it is answered with false instead of reaching a null dispatcher.
  builder.invoke_handler([&dispatcher](shell::CommandCall& call) {
    return dispatcher && dispatcher->dispatch(call.name, std::move(call.payload), call.resolver);
  });

  shell::AppContext context = build_context_on_thread(build_app_context);
  auto status = builder.run(std::move(context), [&](shell::App& app) {
    // The order matters: folders, profile and launch grants are set before the dispatcher exists,
    // so no command can run against a path scope that is only half set up.
    clipboard->attach(&app);
    stores.paths->set_app_folders(app_folders(app.data_dir()));
    if (!app.data_dir().empty()) stores.paths->set_profile(shell::profile_dir(app.data_dir()));
    stores.paths->grant(shell::launch_options().grant_folders, true);
    dispatcher = std::make_unique<Dispatcher>(env, all_commands(),
                                              [&app](std::function<void()> task) { app.runtime().spawn(std::move(task)); });
  });
  if (!status) {
    // std::exit does not destroy local objects, so the dispatcher is ended by hand first.
    dispatcher.reset();
    std::fflush(stdout);
    shell::print_fatal("error while running the application: " + status.error());
    std::exit(shell::exit_status::kFailed);
  }
  // Ended here, while the stores and backends are still alive, and before the possible exit below,
  // which would skip its destructor.
  dispatcher.reset();
  std::fflush(stdout);
  if (*status != 0) std::exit(*status);
}

void tune_allocator() {
  // Frames of several MiB pass through the commands many times a second: keep freed
  // memory for the next one rather than returning it to the kernel and faulting it back.
  mallopt(M_MMAP_THRESHOLD, 16 * 1024 * 1024);
  // Up to 64 MiB of free memory may stay at the top of the heap. Setting these limits explicitly
  // also turns off glibc's own adjustment of them.
  mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
}

void start_app() {
  // The limits are set first, so that they already apply to what run allocates. With the Stdio
  // host, logs are not redirected to syslog.
  tune_allocator();
  if (shell::launch_options().host != shell::LaunchOptions::HostKind::Stdio) shell::redirect_logs_to_syslog();
  run();
}

}  // namespace tv
