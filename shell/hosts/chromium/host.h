// The window host: Chromium as the web view of the window "main". It starts
// the browser, prepares the page before its first request (asset serving,
// bridge, grants), carries invoke calls to the application and ends with the
// window or on a signal.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "shell/app.h"
#include "shell/hosts/chromium/backend.h"
#include "shell/hosts/chromium/bridge.h"
#include "shell/hosts/chromium/browser_process.h"
#include "shell/hosts/chromium/devtools.h"
#include "shell/hosts/chromium/navigation_lock.h"
#include "shell/hosts/chromium/requests.h"
#include "shell/hosts/chromium/socket_server.h"
#include "shell/opener.h"

namespace tv::shell::chromium {

inline constexpr std::string_view kAppOrigin = "http://telvane.localhost";

struct HostSettings {
  std::string browser;
  std::string profile_dir;
  bool headless = false;
  std::optional<int> debug_port;
  bool socket = true;  // the fast path; off leaves every call on the binding
  std::vector<std::string> extra_browser_args;
  std::string opener = "xdg-open";  // the program that gets addresses outside the app
};

class ChromiumHost {
 public:
  ChromiumHost(App& app, HostSettings settings);
  ~ChromiumHost();

  // Runs until the window closes, the browser ends or `request_stop` is called.
  // Answers the exit status, or why the window could not run.
  std::expected<int, std::string> run();
  // Thread-safe and callable from a plain thread (not from a signal handler).
  void request_stop();

 private:
  enum class Stop { None, Requested, PageClosed, BrowserGone };

  void prepare_profile();
  std::expected<void, std::string> start_auto_attach();
  void on_event(Message m);
  void handle(const Message& m);
  void attach_page(std::string session, std::string target);
  void close_new_window(const std::string& session, const std::string& target);
  std::expected<void, std::string> prepare_page(const std::string& session);
  void serve_request(const Message& m);
  void open_outside(std::string_view url);
  void binding_called(const Message& m);
  void answer_binding(int context, std::uint64_t id, const Reply& reply);
  void socket_binary(const std::shared_ptr<SocketConnection>& conn, std::string message);
  void socket_message(const std::shared_ptr<SocketConnection>& conn, std::string text);
  void dialog_opening();
  void shutdown();

  std::string page_session() const;
  std::string page_url() const;
  std::string port_file() const;

  App& app_;
  HostSettings settings_;
  BridgeConfig bridge_;
  BrowserProcess browser_;
  std::unique_ptr<DevTools> devtools_;
  std::unique_ptr<SocketServer> socket_;
  std::unique_ptr<AssetServer> assets_;
  std::unique_ptr<ChromiumBackend> backend_;
  std::unique_ptr<Opener> opener_;

  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::deque<Message> events_;
  Stop stop_ = Stop::None;
  std::string page_session_;
  std::string page_target_;
  std::map<int, std::string> context_origins_;  // the page's execution contexts
  std::set<std::string> new_windows_;           // targets of windows the page opened, being closed
  std::optional<std::chrono::steady_clock::time_point> dialog_deadline_;
  std::string setup_failure_;  // why the page could not be prepared
  // Run thread only: whether a navigation of the page to the app's address is under way, whether the
  // app's document is there, and how often a navigation that stopped short of it was sent again.
  bool app_navigating_ = false;
  bool app_shown_ = false;
  int app_retries_ = 0;
};

}  // namespace tv::shell::chromium
