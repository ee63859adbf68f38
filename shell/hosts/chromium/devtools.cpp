/*
 * Carries JSON commands to the browser and its answers and events back, over two descriptors.
 * send() numbers a command, files its callback in waiting_ and writes the text; the reader thread
 * splits what arrives, and deliver() matches an id to its callback or passes the message on as an
 * event. call() builds on send() by waiting on a promise that the callback fulfils. mu_ guards the
 * callback table and the closed flag, while write_mu_ keeps whole messages apart on the pipe. When
 * the pipe ends, waiting callbacks get an empty message before on_closed_ runs.
 */
#include "shell/hosts/chromium/devtools.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <future>

#include "src/base/log.h"

namespace tv::shell::chromium {

std::string Message::error() const {
  if (!doc) return "the web view is gone";
  const json::Value* e = root().find("error");
  if (!e) return {};
  const json::Value* m = e->find("message");
  std::string text = m && m->kind == json::Kind::String ? std::string(m->str) : std::string("DevTools error");
  // The detail goes after the message: "Invalid parameters" with the data "url: string expected"
  // gives "Invalid parameters: url: string expected".
  if (const json::Value* d = e->find("data"); d && d->kind == json::Kind::String) {
    text += ": ";
    text += d->str;
  }
  return text;
}

std::string_view Message::text(const json::Value* v, std::string_view key) {
  const json::Value* f = v ? v->find(key) : nullptr;
  return f && f->kind == json::Kind::String ? f->str : std::string_view{};
}

std::string_view Message::method() const {
  const json::Value* m = root().find("method");
  return m && m->kind == json::Kind::String ? m->str : std::string_view{};
}

std::string_view Message::session() const {
  const json::Value* s = root().find("sessionId");
  return s && s->kind == json::Kind::String ? s->str : std::string_view{};
}

DevTools::DevTools(int command_fd, int event_fd, EventHandler on_event, std::function<void()> on_closed)
    : command_fd_(command_fd), event_fd_(event_fd), on_event_(std::move(on_event)), on_closed_(std::move(on_closed)) {}

DevTools::~DevTools() {
  // The reader polls wake_, so it must have ended before those descriptors are closed.
  join();
  for (int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
}

void DevTools::start() {
  // Without a wake pipe the reader still works, but join() then has to wait until the browser
  // closes its end.
  if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
  reader_ = std::thread([this] { read_loop(); });
}

void DevTools::join() {
  // The byte is never read back, so the poll keeps seeing it even if the reader is busy with a
  // message now.
  if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
  if (reader_.joinable()) reader_.join();
}

bool DevTools::closed() const {
  std::lock_guard g(mu_);
  return closed_;
}

bool DevTools::send(std::string_view method, std::string_view params_json, std::string_view session,
                    ResponseCallback on_response) {
  std::uint64_t id;
  {
    std::lock_guard g(mu_);
    if (closed_) return false;
    id = next_id_++;
    // Filed before the write, because the answer can arrive on the reader thread before write()
    // returns here.
    if (on_response) waiting_.emplace(id, std::move(on_response));
  }
  std::string text;
  text.reserve(params_json.size() + method.size() + session.size() + 64);
  text += "{\"id\":";
  text += std::to_string(id);
  text += ",\"method\":";
  text += json::quote(method);
  if (!session.empty()) {
    text += ",\"sessionId\":";
    text += json::quote(session);
  }
  text += ",\"params\":";
  text += params_json.empty() ? std::string_view("{}") : params_json;
  text += '}';
  // The terminator is part of the message: without it the browser would keep waiting for the rest.
  text += '\0';
  // Held over the whole loop, since a long message may take several writes and another sender's
  // bytes must not land between them. mu_ stays free meanwhile, so the reader can go on delivering
  // while a full pipe blocks this write.
  std::lock_guard w(write_mu_);
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::write(command_fd_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::lock_guard g(mu_);
      // A command that could not be written gets no answer, so its callback is dropped and false
      // tells the caller instead.
      waiting_.erase(id);
      return false;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::expected<Message, std::string> DevTools::call(std::string_view method, std::string_view params_json,
                                                   std::string_view session, std::chrono::milliseconds timeout) {
  // Shared with the callback, which may still run after a timeout has ended this function.
  auto done = std::make_shared<std::promise<Message>>();
  auto answer = done->get_future();
  if (!send(method, params_json, session, [done](const Message& m) { done->set_value(m); })) {
    return std::unexpected(std::string("the web view is gone"));
  }
  if (answer.wait_for(timeout) != std::future_status::ready) {
    return std::unexpected(std::string(method) + " timed out");
  }
  Message m = answer.get();
  if (!m.doc) return std::unexpected(std::string("the web view is gone"));
  if (auto e = m.error(); !e.empty()) return std::unexpected(e);
  return m;
}

void DevTools::deliver(std::string text) {
  std::string error;
  auto doc = json::parse(std::move(text), &error);
  if (!doc || !doc->root().is_object()) {
    log::err("[shell] devtools bad-message error=" + error);
    return;
  }
  Message m{doc};
  const json::Value* id = m.root().find("id");
  // An unsigned id marks a response; a message without one is treated as an event.
  if (id && id->kind == json::Kind::Number && id->num == json::NumKind::Unsigned) {
    ResponseCallback cb;
    {
      std::lock_guard g(mu_);
      auto it = waiting_.find(id->u);
      // Nobody waits for this id: the command was sent without a callback.
      if (it == waiting_.end()) return;
      cb = std::move(it->second);
      waiting_.erase(it);
    }
    // Run with mu_ released, so the callback may itself send another command.
    cb(m);
    return;
  }
  if (!m.method().empty() && on_event_) on_event_(std::move(m));
}

void DevTools::fail_pending() {
  std::map<std::uint64_t, ResponseCallback> waiting;
  {
    std::lock_guard g(mu_);
    // Flag and swap share one lock: a concurrent send() either filed its callback in time to be
    // failed below, or sees closed_ and returns false.
    closed_ = true;
    waiting.swap(waiting_);
  }
  // Each waiter sees an empty message: the pipe closed before its answer.
  for (auto& [id, cb] : waiting) cb(Message{});
}

void DevTools::read_loop() {
  MessageSplitter splitter;
  std::string buf(1 << 16, '\0');
  for (;;) {
    pollfd p[2] = {{event_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // With no wake pipe only the first entry is polled, and the second keeps its revents of 0.
    if (::poll(p, wake_[0] >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[1].revents) break;
    ssize_t n = ::read(event_fd_, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    // Zero means the browser closed its end; a read error ends the connection the same way.
    if (n <= 0) break;
    splitter.feed(std::string_view(buf.data(), static_cast<std::size_t>(n)),
                  [this](std::string msg) { deliver(std::move(msg)); });
  }
  fail_pending();
  if (on_closed_) on_closed_();
}

}  // namespace tv::shell::chromium
