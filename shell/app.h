// The running application as the hosts see it: context, plugins, managed
// stores, the async runtime and the invoke path with its grant check.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "shell/context.h"
#include "shell/runtime.h"
#include "src/command.h"

namespace tv::shell {

using Resolver = std::function<void(Reply)>;

// One invocation of an application command.
struct CommandCall {
  std::string name;
  Payload payload;
  Resolver resolver;
};

// Answers true when it recognised the name and then owns the resolver.
using InvokeHandler = std::function<bool(CommandCall&)>;

class App;

// What a host offers the plugins that need the window or the system.
class HostBackend {
 public:
  virtual ~HostBackend() = default;
  // Blocking calls, made from runtime threads; errors are texts.
  virtual std::expected<void, std::string> clipboard_write_text(const std::string& text) = 0;
  virtual std::expected<std::string, std::string> clipboard_read_text() = 0;
  // Dialogs: a message answers when dismissed; open and save answer a path or none.
  virtual std::expected<void, std::string> dialog_message(const std::string& title, const std::string& text) = 0;
  virtual std::expected<std::optional<std::vector<std::string>>, std::string> dialog_open(bool directory,
                                                                                            bool multiple) = 0;
  virtual std::expected<std::optional<std::string>, std::string> dialog_save(const std::string& default_path) = 0;
};

// A shell plugin: handles the commands "<name>.<command>".
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Answers through `resolver`; false when the plugin has no such command.
  virtual bool handle(App& app, std::string_view command, const Payload& payload, Resolver& resolver) = 0;
};

struct LaunchOptions {
  enum class HostKind { Chromium, Stdio } host = HostKind::Chromium;
  bool headless = false;
  std::optional<int> debug_port;  // tests only: a loopback DevTools port
  std::string browser = "/usr/bin/chromium";
  std::string data_dir;           // application data folder; default from XDG
  std::vector<std::string> browser_args;  // --browser-arg=X: extra switches for the web view
  bool bridge_socket = true;      // --bridge=binding keeps every call on the DevTools binding
  bool secure_store_memory = false;
  // --grant-folder=X: folders the file commands may read as if picked; the stdio
  // host (tests and scripts) only, never the window.
  std::vector<std::string> grant_folders;
  std::string opener = "xdg-open";  // --opener=PROGRAM: what gets outside addresses (tests record them)
};

// The switches in force (shell/command_line.h reads them).
LaunchOptions& launch_options();

class App {
 public:
  App(AppContext context, std::vector<std::shared_ptr<Plugin>> plugins,
      std::vector<std::pair<std::type_index, std::shared_ptr<void>>> stores, InvokeHandler handler);

  const AppContext& context() const { return context_; }
  Runtime& runtime() { return runtime_; }
  HostBackend* backend() { return backend_; }
  void set_backend(HostBackend* b) { backend_ = b; }
  // The application data folder; empty when it cannot be known (then `data_dir_error` says why).
  const std::string& data_dir() const { return data_dir_; }
  const std::string& data_dir_error() const { return data_dir_error_; }

  template <class T>
  T* state() {
    for (auto& [type, ptr] : stores_) {
      if (type == std::type_index(typeid(T))) return static_cast<T*>(ptr.get());
    }
    return nullptr;
  }

  // Routes one call from the page of `window`: shell commands ("<module>.<command>")
  // after the grant check, everything else to the application's handler. Every call
  // is answered exactly once.
  void invoke(std::string_view window, bool remote_origin, std::string name, Payload payload, Resolver resolver);

 private:
  AppContext context_;
  std::vector<std::shared_ptr<Plugin>> plugins_;
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> stores_;
  InvokeHandler handler_;
  Runtime runtime_;
  HostBackend* backend_ = nullptr;
  std::string data_dir_;
  std::string data_dir_error_;
};

// The web view's own profile (its cookies, local storage and keys) inside the data folder.
// No file command of the page reaches it: the grants' scope denies it, and so does the
// scope of the native file commands.
inline constexpr std::string_view kProfileFolder = "webview";
inline std::string profile_dir(const std::string& data_dir) { return data_dir + "/" + std::string(kProfileFolder); }

// The answer to a call that ran out of memory on its way (hosts catch it and answer).
inline constexpr std::string_view kOutOfMemory = "out of memory";
// The data folder from XDG_DATA_HOME or HOME; an error when neither is set.
std::expected<std::string, std::string> default_data_dir(const std::string& identifier);

// The refusal texts of the invoke path.
std::string not_found_text(std::string_view name);
std::string not_allowed_text(std::string_view name);

}  // namespace tv::shell
