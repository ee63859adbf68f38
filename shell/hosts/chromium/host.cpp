/*
 * Shows the app's page in a Chromium child and connects its calls to the app. run() prepares the
 * profile, starts the optional socket and the browser, attaches to the page, then handles queued
 * events on its own thread until stop_ is set, and ends with shutdown(). The DevTools reader
 * thread only queues events, because handling one may block on a command whose answer that same
 * thread delivers. Page calls come in through a DevTools binding or the socket, go to app_.invoke,
 * and are answered the way they came. mu_ guards the state these threads share, and wake_ tells
 * the loop that it changed.
 */
#include "shell/hosts/chromium/host.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "shell/hosts/chromium/keyring.h"
#include "shell/hosts/chromium/profile_prefs.h"
#include "src/base/log.h"
#include "src/base/private_dir.h"

namespace tv::shell::chromium {

namespace {

constexpr auto kBrowserStartTimeout = std::chrono::seconds(90);
constexpr auto kPageAttachTimeout = std::chrono::seconds(30);
// Without a window nobody can answer a JavaScript dialog, and an open one holds up the page's
// scripts, so run() dismisses it after this long.
constexpr auto kHeadlessDialogGrace = std::chrono::seconds(10);
// A navigation to the app's address that stops before its document is there (its renderer was lost
// before the page committed) is sent again, this many times.
constexpr int kAppNavigationRetries = 3;

// What the page needs without asking: the clipboard, the stand-in service and
// bridge on loopback, microphone and camera. One call replaces the whole set.
constexpr std::string_view kPermissions[] = {"clipboardReadWrite", "clipboardSanitizedWrite", "loopbackNetwork",
                                             "audioCapture", "videoCapture"};

// Works byte by byte, so a UTF-8 character becomes several escapes: "<" (0x3C) turns into %3C, and
// "é" into %C3%A9. The loop variable is unsigned so that c >> 4 stays within 0 to 15 for bytes
// above 127.
std::string percent_encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Values are written as raw JSON: a text must go through str() first, while true, numbers and
// ready-made arrays are passed as they are.
std::string object(std::initializer_list<std::pair<std::string_view, std::string>> members) {
  json::Writer w;
  w.begin_object();
  for (const auto& [k, v] : members) {
    w.key(k);
    w.raw(v);
  }
  w.end_object();
  return w.take();
}

std::string str(std::string_view s) { return json::quote(s); }

// Gives 0 for a null object, an absent field or one that is not a number, so callers cannot tell
// these from a real 0.
int int_field(const json::Value* v, std::string_view key) {
  const json::Value* f = v ? v->find(key) : nullptr;
  if (!f || f->kind != json::Kind::Number) return 0;
  return f->num == json::NumKind::Signed ? static_cast<int>(f->i) : static_cast<int>(f->u);
}

// Headed Chromium needs a display; without one it would only fail later.
std::expected<void, std::string> check_display(bool headless) {
  if (headless) return {};
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    // A variable that is set but empty counts as missing.
    const char* v = std::getenv(name);
    if (v && *v) return {};
  }
  return std::unexpected(std::string("no display: $DISPLAY is not set (use --headless to run without one)"));
}

// Falls back to the first configured window when none is labelled "main"; null when there are no
// windows, which the callers check for.
const WindowConfig* main_window(const AppContext& c) {
  for (const auto& w : c.config.windows) {
    if (w.label == "main") return &w;
  }
  return c.config.windows.empty() ? nullptr : &c.config.windows.front();
}

// One text call of either way in: read, refused when `refused` names an origin that may not
// call, else handed to `run`; a call whose id cannot be read is only logged, and one that runs
// out of memory on its way is answered when its id can be read from the text's start.
template <typename Answer, typename Run>
void take_text_call(std::string text, const std::optional<std::string>& refused, const Answer& answer,
                    const Run& run) {
  // Read before parse_call takes the text away, so the id is still at hand if parsing runs out of
  // memory.
  const auto hint = leading_id(text);
  try {
    auto call = parse_call(std::move(text));
    if (!call) {
      if (call.error().id) answer(*call.error().id, Reply::failure(call.error().message));
      else log::err("[shell] bridge " + log::text(call.error().message));
      return;
    }
    // Checked after parsing, because the refusal needs the call's id and names its command.
    if (refused) {
      log::err("[shell] bridge call refused origin=" + log::text(*refused));
      answer(call->id, Reply::failure(not_allowed_text(call->cmd)));
      return;
    }
    run(std::move(*call));
  } catch (const std::bad_alloc&) {
    if (hint) answer(*hint, Reply::failure(kOutOfMemory));
    else log::err("[shell] bridge call dropped: out of memory");
  }
}

}  // namespace

ChromiumHost::ChromiumHost(App& app, HostSettings settings)
    : app_(app),
      settings_(std::move(settings)),
      bridge_(make_bridge_config(std::string(kAppOrigin))),
      opener_(make_program_opener(settings_.opener)) {}

ChromiumHost::~ChromiumHost() {
  // run() returns without shutdown() when the browser cannot be spawned, which leaves a started
  // socket to be stopped here.
  if (socket_) socket_->stop();
}

// Returns a copy taken under mu_. Code that already holds mu_ reads page_session_ directly.
std::string ChromiumHost::page_session() const {
  std::lock_guard g(mu_);
  return page_session_;
}

std::string ChromiumHost::port_file() const {
  return (std::filesystem::path(settings_.profile_dir) / "DevToolsActivePort").string();
}

// Leading slashes are dropped so that exactly one follows the origin: "/index.html" and
// "index.html" give the same address.
std::string ChromiumHost::page_url() const {
  const WindowConfig* w = main_window(app_.context());
  std::string page = w && !w->url.empty() ? w->url : "index.html";
  while (!page.empty() && page.front() == '/') page.erase(0, 1);
  return std::string(kAppOrigin) + "/" + page;
}

void ChromiumHost::request_stop() {
  std::lock_guard g(mu_);
  // The first reason to stop is kept, so a window that was closed is not reported later as a
  // browser that vanished.
  if (stop_ == Stop::None) stop_ = Stop::Requested;
  wake_.notify_all();
}

// Called on the DevTools reader thread. It only queues: handling may use call(), which would wait
// there for an answer that this very thread has to read.
void ChromiumHost::on_event(Message m) {
  std::lock_guard g(mu_);
  events_.push_back(std::move(m));
  wake_.notify_all();
}

std::expected<int, std::string> ChromiumHost::run() {
  const AppContext& ctx = app_.context();
  if (!ctx.assets) return std::unexpected(std::string("no embedded assets"));
  if (auto display = check_display(settings_.headless); !display) return std::unexpected(display.error());
  // The profile holds the page's storage and the DevTools port file: this user's alone.
  if (auto ready = ensure_private_dir(settings_.profile_dir); !ready) {
    return std::unexpected("the web view profile is unavailable: " + ready.error());
  }
  std::error_code ec;
  // A port file left by an earlier run must not be mistaken for this one's.
  std::filesystem::remove(port_file(), ec);
  // Done before the browser starts, since a running Chromium holds its preferences in memory and
  // writes them back over the file.
  prepare_profile();

  std::string extra_connect;
  if (settings_.socket) {
    socket_ = std::make_unique<SocketServer>(std::string(kAppOrigin),
                                             [this](const std::shared_ptr<SocketConnection>& c, std::string text,
                                                    bool binary) {
                                               if (binary) socket_binary(c, std::move(text));
                                               else socket_message(c, std::move(text));
                                             });
    // The address exists only once the server has started. It goes into the bridge settings for
    // the bootstrap script, and the source goes to the asset server together with the content
    // policy.
    if (auto started = socket_->start(); started) {
      bridge_.socket = socket_->url();
      extra_connect = socket_->source();
    } else {
      log::err("[shell] bridge socket unavailable error=" + started.error());
      // Not fatal: the page still gets the DevTools binding that prepare_page() installs.
      socket_.reset();
    }
  }
  assets_ = std::make_unique<AssetServer>(*ctx.assets, ctx.config.csp, extra_connect);

  const WindowConfig* w = main_window(ctx);
  BrowserLaunch launch;
  launch.executable = settings_.browser;
  launch.profile_dir = settings_.profile_dir;
  // A small inline page that carries only the window's title until the app's page replaces it. The
  // encoding keeps characters such as "#" or "%" in the title from being read as part of the
  // address syntax.
  launch.start_url = "data:text/html," + percent_encode("<title>" + (w ? w->title : ctx.config.product_name) + "</title>");
  // A missing window or a size that is not positive falls back to 420 by 800.
  launch.width = w && w->width > 0 ? w->width : 420;
  launch.height = w && w->height > 0 ? w->height : 800;
  launch.headless = settings_.headless;
  launch.sandbox = sandbox_available();
  if (!launch.sandbox) log::out("[shell] running as root: the web view runs without its sandbox; run Telvane as a normal user");
  launch.debug_port = settings_.debug_port;
  launch.keyring = secret_service_running();
  log::out(std::string("[shell] web view key store=") + (launch.keyring ? "keyring" : "basic"));
  launch.extra_args = settings_.extra_browser_args;
  if (auto spawned = BrowserProcess::spawn(launch, browser_); !spawned) {
    log::err("[shell] web view start failed error=" + spawned.error());
    return std::unexpected("the web view could not start: " + spawned.error());
  }
  log::out("[shell] web view started pid=" + std::to_string(browser_.pid()) +
           (settings_.headless ? " headless=1" : " headless=0"));

  // Both callbacks run on the reader thread. The closing one sets BrowserGone only when no other
  // reason is set, so a pipe that closes after a stop request keeps the earlier reason.
  devtools_ = std::make_unique<DevTools>(
      browser_.command_fd(), browser_.event_fd(), [this](Message m) { on_event(std::move(m)); },
      [this] {
        std::lock_guard g(mu_);
        if (stop_ == Stop::None) stop_ = Stop::BrowserGone;
        wake_.notify_all();
      });
  devtools_->start();
  // The session is passed as a function because no page is attached yet; it is looked up when
  // needed.
  backend_ = std::make_unique<ChromiumBackend>(PageEval{devtools_.get(), [this] { return page_session(); }},
                                               settings_.headless);
  app_.set_backend(backend_.get());

  std::string failure;
  auto attached = start_auto_attach();
  if (!attached) {
    log::err("[shell] web view did not answer error=" + log::text(attached.error()));
    failure = "the web view did not answer: " + attached.error();
  } else {
    auto attach_deadline = std::chrono::steady_clock::now() + kPageAttachTimeout;
    std::unique_lock lk(mu_);
    for (;;) {
      if (stop_ != Stop::None) break;
      if (events_.empty()) {
        // The sleep ends at the nearest deadline in force: the page's while none is attached, and
        // a dialog's while one is open. With neither, max() selects the plain wait.
        auto deadline = dialog_deadline_.value_or(std::chrono::steady_clock::time_point::max());
        if (page_session_.empty()) deadline = std::min(deadline, attach_deadline);
        if (deadline == std::chrono::steady_clock::time_point::max()) {
          wake_.wait(lk);
        } else {
          wake_.wait_until(lk, deadline);
        }
      }
      auto now = std::chrono::steady_clock::now();
      // Only counts while no page is attached, so a page that came in time can stay open for as
      // long as it likes.
      if (page_session_.empty() && now >= attach_deadline) {
        log::err("[shell] the web view opened no page");
        failure = "the web view opened no page";
        break;
      }
      if (dialog_deadline_ && now >= *dialog_deadline_) {
        dialog_deadline_.reset();
        // The session is copied and mu_ released before sending, because the write can block on a
        // full pipe while the reader needs mu_ to queue events and keep the other pipe moving.
        std::string s = page_session_;
        lk.unlock();
        log::out("[shell] dialog dismissed reason=unanswered");
        devtools_->send("Page.handleJavaScriptDialog", object({{"accept", "false"}}), s);
        lk.lock();
      }
      // stop_ is looked at again before each event, so what is still queued after a stop is left
      // unhandled.
      while (!events_.empty() && stop_ == Stop::None) {
        Message m = std::move(events_.front());
        events_.pop_front();
        lk.unlock();
        // Called without mu_, since the handlers lock it themselves and may wait for answers.
        handle(m);
        lk.lock();
      }
    }
    if (stop_ == Stop::BrowserGone) log::out("[shell] web view ended");
    if (stop_ == Stop::PageClosed) log::out("[shell] window closed");
    // A failed page set-up ends the loop through request_stop(); its text, stored beforehand,
    // turns that stop into an error.
    if (failure.empty()) failure = setup_failure_;
  }
  shutdown();
  // Looked at after shutdown(), which reaps the child and so makes the status known. It counts
  // only when the browser ended by itself: a child killed during shutdown reports 128 + 9 = 137,
  // which is no failure after a closed window.
  if (failure.empty() && browser_.exit_status().value_or(0) != 0 && stop_ == Stop::BrowserGone) {
    log::err("[shell] web view failed status=" + std::to_string(*browser_.exit_status()));
    failure = "the web view ended with status " + std::to_string(*browser_.exit_status());
  }
  if (!failure.empty()) return std::unexpected(failure);
  return 0;
}

std::expected<void, std::string> ChromiumHost::start_auto_attach() {
  // The first answer waits for the browser to start, which takes long on a loaded machine. A
  // browser that dies closes the pipe, and a stop request ends the wait too.
  struct Answer {
    bool done = false;
    std::string error;
  };
  // Shared with the callback, which may still run after the wait below has given up. The fields
  // are guarded by mu_, so setting them and waking the waiter fits the same condition as stop_.
  auto answer = std::make_shared<Answer>();
  // waitForDebuggerOnStart holds each new target until it is told to run, which leaves time to set
  // up the page before its scripts start. flatten puts all sessions on this one pipe, told apart
  // by sessionId. send() is used rather than call(), whose wait a stop request could not end.
  bool sent = devtools_->send(
      "Target.setAutoAttach",
      object({{"autoAttach", "true"}, {"waitForDebuggerOnStart", "true"}, {"flatten", "true"}}), {},
      [this, answer](const Message& m) {
        std::lock_guard g(mu_);
        answer->done = true;
        answer->error = !m.doc ? std::string("the web view is gone") : m.error();
        wake_.notify_all();
      });
  if (!sent) return std::unexpected(std::string("the web view is gone"));
  std::unique_lock lk(mu_);
  bool ended = wake_.wait_for(lk, kBrowserStartTimeout, [&] { return answer->done || stop_ != Stop::None; });
  if (!ended) return std::unexpected(std::string("no answer within ") + std::to_string(kBrowserStartTimeout.count()) + " s");
  if (!answer->done) return {};  // stopping, or the browser is gone: the caller sees why
  if (!answer->error.empty()) return std::unexpected(answer->error);
  return {};
}

void ChromiumHost::prepare_profile() {
  // The service's refresh cookie is third-party on the app's page; Chromium keeps it
  // only where the profile allows that for the app origin.
  if (auto applied = apply_preferences(settings_.profile_dir, app_cookie_preferences(kAppOrigin)); !applied) {
    // Only logged: the window still opens, but the cookie setting is then missing.
    log::err("[shell] profile preferences not applied error=" + applied.error());
  }
}

// Asks first and forces later: up to 3 s for the answer to Browser.close, 5 s for the exit,
// another 3 s after the command pipe is closed, and then SIGKILL, so the kill comes after about 11
// s at the latest.
void ChromiumHost::shutdown() {
  if (!devtools_->closed()) {
    // Answers, then the browser exits with 0.
    (void)devtools_->call("Browser.close", "{}", {}, std::chrono::seconds(3));
  }
  if (!browser_.wait_exit(std::chrono::seconds(5))) {
    browser_.close_commands();
    if (!browser_.wait_exit(std::chrono::seconds(3))) browser_.kill_now();
  }
  // Does nothing if the pipe was already closed above. The reader is joined next, which also fails
  // the commands still waiting for an answer.
  browser_.close_commands();
  devtools_->join();
  if (socket_) socket_->stop();
  app_.runtime().drain();
  app_.set_backend(nullptr);
}

// Runs on the thread of run() with mu_ released, so the branches lock for themselves and may wait
// for DevTools answers.
void ChromiumHost::handle(const Message& m) {
  std::string_view method = m.method();
  const json::Value* p = m.params();
  if (method == "Fetch.requestPaused") {
    serve_request(m);
  } else if (method == "Runtime.bindingCalled") {
    binding_called(m);
  } else if (method == "Runtime.executionContextCreated") {
    // Only the page session's contexts are recorded, because binding_called() decides by these
    // origins who may call the app.
    if (m.session() != page_session()) return;
    const json::Value* c = p ? p->find("context") : nullptr;
    std::lock_guard g(mu_);
    context_origins_[int_field(c, "id")] = std::string(Message::text(c, "origin"));
  } else if (method == "Runtime.executionContextDestroyed") {
    std::lock_guard g(mu_);
    context_origins_.erase(int_field(p, "executionContextId"));
  } else if (method == "Runtime.executionContextsCleared") {
    if (m.session() != page_session()) return;
    std::lock_guard g(mu_);
    context_origins_.clear();
  } else if (method == "Target.attachedToTarget") {
    std::string session(Message::text(p, "sessionId"));
    const json::Value* info = p ? p->find("targetInfo") : nullptr;
    bool waiting = p && p->find("waitingForDebugger") && p->find("waitingForDebugger")->boolean;
    std::string_view type = Message::text(info, "type");
    // The first page target becomes the app's page. Later ones are closed as new windows, except
    // DevTools' own, and other targets such as workers are simply let run.
    if (type == "page" && page_session().empty()) {
      attach_page(session, std::string(Message::text(info, "targetId")));
    } else if (type == "page" && !Message::text(info, "url").starts_with("devtools://")) {
      close_new_window(session, std::string(Message::text(info, "targetId")));
    } else if (waiting) {
      // A target that waits for the debugger stays paused until this is sent.
      devtools_->send("Runtime.runIfWaitingForDebugger", "{}", session);
    }
  } else if (method == "Target.detachedFromTarget" || method == "Target.targetDestroyed") {
    std::lock_guard g(mu_);
    if (method == "Target.targetDestroyed") new_windows_.erase(std::string(Message::text(p, "targetId")));
    bool ours = method == "Target.detachedFromTarget" ? Message::text(p, "sessionId") == page_session_
                                                       : Message::text(p, "targetId") == page_target_;
    // Before a page is attached page_session_ is empty and would equal the text of an absent
    // field, so an empty one never counts as the page closing.
    if (ours && !page_session_.empty() && stop_ == Stop::None) {
      stop_ = Stop::PageClosed;
      wake_.notify_all();
    }
  } else if (method == "Page.windowOpen") {
    if (m.session() != page_session()) return;
    std::string_view url = Message::text(p, "url");
    const json::Value* gesture = p ? p->find("userGesture") : nullptr;
    if (open_window_outside(url, gesture && gesture->boolean, kAppOrigin)) open_outside(url);
    else log::out("[shell] new window refused address=" + address_for_log(url));
  } else if (method == "Page.javascriptDialogOpening") {
    // With a window the user answers the dialog, so no deadline is set.
    if (settings_.headless) {
      std::lock_guard g(mu_);
      dialog_deadline_ = std::chrono::steady_clock::now() + kHeadlessDialogGrace;
    }
  } else if (method == "Page.javascriptDialogClosed") {
    std::lock_guard g(mu_);
    dialog_deadline_.reset();
  } else if (method == "Page.frameStartedNavigating" || method == "Page.frameStoppedLoading") {
    {
      std::lock_guard g(mu_);
      // Chromium gives a page's top frame the same id as its target, so this drops events of
      // frames inside the page.
      if (m.session() != page_session_ || Message::text(p, "frameId") != page_target_) return;
    }
    if (method == "Page.frameStartedNavigating") {
      app_navigating_ = Message::text(p, "url").starts_with(std::string(kAppOrigin) + "/");
      return;
    }
    // A normal load passes frameNavigated first, which sets app_shown_. If loading stops while the
    // flag is still false, the app's document never arrived, and the address is sent again. The
    // retry counter is not reset here, so the limit of 3 holds for the whole run.
    bool stopped_short = app_navigating_ && !app_shown_;
    app_navigating_ = false;
    if (!stopped_short || app_retries_ >= kAppNavigationRetries) return;
    ++app_retries_;
    log::err("[shell] the page stopped loading before it showed; loading it again");
    devtools_->send("Page.navigate", object({{"url", str(page_url())}}), m.session());
  } else if (method == "Page.frameNavigated") {
    const json::Value* frame = p ? p->find("frame") : nullptr;
    // A frame with a parentId is embedded in the page and says nothing about what the window
    // shows.
    if (m.session() != page_session() || !frame || frame->find("parentId")) return;
    app_shown_ = Message::text(frame, "url").starts_with(std::string(kAppOrigin) + "/");
  } else if (method == "Inspector.targetCrashed") {
    // Cleared so that a reload which stops early is noticed and retried as well.
    app_shown_ = false;
    log::err("[shell] page crashed; reloading");
    devtools_->send("Page.navigate", object({{"url", str(page_url())}}), m.session());
  }
}

void ChromiumHost::close_new_window(const std::string& session, const std::string& target) {
  // A new window (window.open, a link to a new window) is closed before it loads anything;
  // its address went to the desktop's browser when it was asked for. It may share the
  // page's renderer, so it is let go on rather than left paused: whatever it asks for
  // meanwhile is held and refused by the browser-wide interception.
  {
    std::lock_guard g(mu_);
    // Recorded before the window is let go, so that serve_request() already knows it when its
    // first request is handled. The entry is removed when the target is destroyed.
    new_windows_.insert(target);
  }
  log::out("[shell] new window closed");
  devtools_->send("Runtime.runIfWaitingForDebugger", "{}", session);
  devtools_->send("Target.closeTarget", object({{"targetId", str(target)}}), {});
}

void ChromiumHost::attach_page(std::string session, std::string target) {
  {
    std::lock_guard g(mu_);
    // Stored before the set-up, because the handlers and page_session() need to recognise this
    // page from its first events on.
    page_session_ = session;
    page_target_ = std::move(target);
  }
  if (auto prepared = prepare_page(session); !prepared) {
    log::err("[shell] page set-up failed error=" + log::text(prepared.error()));
    {
      std::lock_guard g(mu_);
      // The reason is stored before the stop is requested, so the loop finds it when it ends.
      setup_failure_ = "the page could not be set up: " + prepared.error();
    }
    request_stop();
  }
  // Chromium writes the port file with the usual mode; the profile folder already keeps
  // others out, and the file itself is made the owner's alone as well.
  if (settings_.debug_port) {
    if (auto tightened = make_file_private(port_file()); !tightened) log::err("[shell] " + tightened.error());
  }
}

// The page is still paused when this starts, and the order matters: interception, binding and
// start-up scripts must be in place before it is let run, and the app's address is loaded last.
// Each step waits for its answer, and the first failure ends the set-up, except for the
// permissions.
std::expected<void, std::string> ChromiumHost::prepare_page(const std::string& s) {
  auto step = [&](std::string_view method, std::string params, std::string_view session) -> std::expected<void, std::string> {
    auto r = devtools_->call(method, params, session);
    if (!r) return std::unexpected(std::string(method) + ": " + r.error());
    return {};
  };
  // Every request of the app origin is served; every navigation is seen, so none leaves it.
  std::string pattern = std::string(kAppOrigin) + "/*";
  // The first pattern catches everything on the app's origin, the second every document wherever
  // it lives. A picture from another origin matches neither and loads without being paused.
  std::string patterns = "[" + object({{"urlPattern", str(pattern)}, {"requestStage", str("Request")}}) + "," +
                         object({{"urlPattern", str("*")}, {"resourceType", str("Document")},
                                 {"requestStage", str("Request")}}) +
                         "]";
  // Browser-wide, so new windows are covered from their first request, whatever their sessions do.
  if (auto r = step("Fetch.enable", object({{"patterns", patterns}}), {}); !r) return r;
  if (auto r = step("Runtime.addBinding", object({{"name", str(bridge_.binding)}}), s); !r) return r;
  if (auto r = step("Page.enable", "{}", s); !r) return r;
  const AssetTable& table = *app_.context().assets;
  // Both scripts run in each new document before the page's own, so the bridge is there when the
  // app's code starts.
  for (const std::string& source : {os_source(table), bootstrap_source(table, bridge_)}) {
    if (auto r = step("Page.addScriptToEvaluateOnNewDocument", object({{"source", str(source)}}), s); !r) return r;
  }
  // Also reports contexts that already exist; these events fill context_origins_, without which
  // binding calls would be refused.
  if (auto r = step("Runtime.enable", "{}", s); !r) return r;
  // The page behaves as focused even while its window is not.
  if (auto r = step("Emulation.setFocusEmulationEnabled", object({{"enabled", "true"}}), s); !r) return r;
  std::string permissions = "[";
  // The text starts as "[", so a size above 1 means a name is already there and a comma is due.
  for (auto name : kPermissions) permissions += (permissions.size() > 1 ? "," : "") + str(name);
  permissions += "]";
  if (auto r = step("Browser.grantPermissions",
                    object({{"origin", str(kAppOrigin)}, {"permissions", permissions}}), {});
      !r) {
    // The page still runs; what it lacks is reported when it asks.
    log::err("[shell] " + log::text(r.error()));
  }
  if (auto r = step("Runtime.runIfWaitingForDebugger", "{}", s); !r) return r;
  // replace() leaves no history entry for the placeholder, so going back cannot return to it. The
  // request this causes is answered only once this function has returned to the event loop, so the
  // step must not wait for the load.
  std::string navigate = "location.replace(" + str(page_url()) + ")";
  return step("Runtime.evaluate", object({{"expression", str(navigate)}}), s);
}

// Each paused request needs one answer, be it fulfil, continue or fail; without one it would hang
// in the browser.
void ChromiumHost::serve_request(const Message& m) {
  const json::Value* p = m.params();
  std::string_view id = Message::text(p, "requestId");
  const json::Value* request = p ? p->find("request") : nullptr;
  std::string_view url = Message::text(request, "url");
  std::string_view frame = Message::text(p, "frameId");
  bool top = false, new_window = false;
  {
    std::lock_guard g(mu_);
    // Matches the top frame by the page's target id, which Chromium uses for both.
    top = frame == page_target_;
    new_window = new_windows_.contains(std::string(frame));
  }
  PausedRequest r{url, Message::text(p, "resourceType"), top, !new_window};
  switch (request_action(r, kAppOrigin)) {
    case RequestAction::Serve:
      // Serve may be chosen only for an address on the app's origin, since the path is
      // dereferenced without a check.
      devtools_->send("Fetch.fulfillRequest",
                      assets_->fulfill_params(id, Message::text(request, "method"), *path_on_origin(url, kAppOrigin)),
                      m.session());
      return;
    case RequestAction::Continue:
      devtools_->send("Fetch.continueRequest", object({{"requestId", str(id)}}), m.session());
      return;
    case RequestAction::RefuseOpenOutside:
      // The address goes to the outside opener, and the request is still aborted below so that the
      // page stays where it is.
      open_outside(url);
      break;
    case RequestAction::Refuse:
      log::out("[shell] navigation refused address=" + address_for_log(url));
      break;
  }
  // Aborted: the navigation is dropped and the page stays as it is (no error page).
  devtools_->send("Fetch.failRequest", object({{"requestId", str(id)}, {"errorReason", str("Aborted")}}),
                  m.session());
}

void ChromiumHost::open_outside(std::string_view url) {
  if (auto opened = opener_->open(std::string(url)); !opened) {
    log::err("[shell] outside address not opened address=" + address_for_log(url) + " error=" + opened.error());
  } else {
    log::out("[shell] outside address opened address=" + address_for_log(url));
  }
}

void ChromiumHost::binding_called(const Message& m) {
  const json::Value* p = m.params();
  // Other bindings and calls from other sessions are dropped without an answer.
  if (Message::text(p, "name") != bridge_.binding || m.session() != page_session()) return;
  int context = int_field(p, "executionContextId");
  // Stays empty when the context is unknown or already gone. That differs from the app's origin,
  // so such a call is refused.
  std::string origin;
  {
    std::lock_guard g(mu_);
    if (auto it = context_origins_.find(context); it != context_origins_.end()) origin = it->second;
  }
  std::string_view text = Message::text(p, "payload");
  // Answered exactly once, an allocation failure on the way included.
  auto once = std::make_shared<std::atomic<bool>>(false);
  // The flag is shared by all copies of this function: if memory runs out after the app has
  // received one, both the app and the failure path may try to answer, and only the first gets
  // through.
  auto answer = [this, context, once](std::uint64_t id, const Reply& r) {
    if (!once->exchange(true)) answer_binding(context, id, r);
  };
  take_text_call(std::string(text), origin == kAppOrigin ? std::nullopt : std::optional<std::string>(origin), answer,
                 [this, &answer](BridgeCall call) {
                   // Copied because the reply comes later, when the call itself is gone.
                   std::uint64_t id = call.id;
                   app_.invoke("main", false, std::move(call.cmd), std::move(call.payload),
                               [answer, id](Reply r) { answer(id, r); });
                 });
}

// Delivers a reply by evaluating an expression in the context that made the call, so a result goes
// back to the frame that asked.
void ChromiumHost::answer_binding(int context, std::uint64_t id, const Reply& reply) {
  std::string params = object({{"expression", str(reply_expression(bridge_.reply, id, reply))},
                               {"contextId", std::to_string(context)},
                               {"silent", "true"},
                               {"returnByValue", "true"}});
  // Copied since reply is only a reference and the callback runs later. A failure reply gets no
  // fallback, so this cannot go round in circles.
  bool was_ok = reply.ok;
  devtools_->send("Runtime.evaluate", params, page_session(), [this, context, id, was_ok](const Message& r) {
    // An answer the page could not take (a broken result) still settles the call.
    if (was_ok && !exception_text(r.result()).empty()) {
      Reply fallback = Reply::failure("the answer could not be delivered");
      // This runs on the reader thread, so it uses send() and does not wait.
      devtools_->send("Runtime.evaluate",
                      object({{"expression", str(reply_expression(bridge_.reply, id, fallback))},
                              {"contextId", std::to_string(context)},
                              {"silent", "true"}}),
                      page_session());
    }
  });
}

void ChromiumHost::socket_message(const std::shared_ptr<SocketConnection>& conn, std::string text) {
  // Answered exactly once, an allocation failure on the way included.
  auto once = std::make_shared<std::atomic<bool>>(false);
  auto answer = [conn, once](std::uint64_t id, const Reply& r) {
    if (once->exchange(true)) return;
    try {
      // Sent as head, result and tail, so a large result need not first be joined into one text
      // here. If memory still runs out, a short failure goes out in its place.
      conn->send_text({socket_reply_head(id, r), r.json, kSocketReplyTail});
    } catch (const std::bad_alloc&) {
      conn->send_text(socket_reply(id, Reply::failure(kOutOfMemory)));
    }
  };
  // The socket's origin was checked when it opened.
  take_text_call(std::move(text), std::nullopt, answer, [this, &answer](BridgeCall call) {
    std::uint64_t id = call.id;
    app_.invoke("main", false, std::move(call.cmd), std::move(call.payload), [answer, id](Reply r) { answer(id, r); });
  });
}

// The binary form of a call, with its own parser and reply format. Input that cannot be parsed is
// answered when its id was readable and only logged otherwise.
void ChromiumHost::socket_binary(const std::shared_ptr<SocketConnection>& conn, std::string message) {
  auto call = parse_binary_call(std::move(message));
  if (!call) {
    if (call.error().id) conn->send_binary(socket_binary_reply(*call.error().id, Reply::failure(call.error().message)));
    else log::err("[shell] bridge " + call.error().message);
    return;
  }
  std::uint64_t id = call->id;
  // The reply function holds a share of the connection, so the object lives until the app has
  // answered, even if the page has left by then.
  app_.invoke("main", false, std::move(call->cmd), std::move(call->payload),
              [conn, id](Reply r) { conn->send_binary(socket_binary_reply(id, std::move(r))); });
}

}  // namespace tv::shell::chromium
