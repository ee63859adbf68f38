// The DevTools connection over the browser's pipe: NUL-terminated JSON
// messages, command ids, responses matched to callbacks, events handed on.
//
// A reader thread splits and parses the incoming messages. Response callbacks
// run on that thread and must not block; `call` waits for its response and so
// must never be used from the reader thread (nor from an event handler that
// runs there).
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "src/base/json.h"

namespace tv::shell::chromium {

// One parsed message from the browser.
struct Message {
  std::shared_ptr<const json::Document> doc;  // null: the pipe closed before an answer came
  const json::Value& root() const { return doc->root(); }
  // Response fields.
  const json::Value* result() const { return doc ? root().find("result") : nullptr; }
  std::string error() const;  // empty when the command succeeded

  // A text field of `v`, empty when absent.
  static std::string_view text(const json::Value* v, std::string_view key);
  // Event fields.
  std::string_view method() const;
  std::string_view session() const;
  const json::Value* params() const { return root().find("params"); }
};

// Splits a byte stream into NUL-terminated messages; keeps the unfinished tail.
class MessageSplitter {
 public:
  template <class F>
  void feed(std::string_view bytes, F&& on_message) {
    std::size_t start = 0;
    for (std::size_t nul; (nul = bytes.find('\0', start)) != std::string_view::npos; start = nul + 1) {
      if (pending_.empty()) {
        on_message(std::string(bytes.substr(start, nul - start)));
      } else {
        pending_.append(bytes.substr(start, nul - start));
        on_message(std::move(pending_));
        pending_.clear();
      }
    }
    pending_.append(bytes.substr(start));
  }
  std::size_t pending() const { return pending_.size(); }

 private:
  std::string pending_;
};

class DevTools {
 public:
  using ResponseCallback = std::function<void(const Message&)>;
  using EventHandler = std::function<void(Message)>;

  // Writes commands to `command_fd`, reads messages from `event_fd` (both stay owned by the caller).
  DevTools(int command_fd, int event_fd, EventHandler on_event, std::function<void()> on_closed);
  ~DevTools();
  DevTools(const DevTools&) = delete;
  DevTools& operator=(const DevTools&) = delete;

  void start();
  // Ends the reader (at once, or when the browser closes its end) and joins it.
  void join();

  // Sends one command; `on_response` (optional) runs on the reader thread. Thread-safe.
  // Answers false when the pipe is closed.
  bool send(std::string_view method, std::string_view params_json, std::string_view session = {},
            ResponseCallback on_response = {});

  // Sends and waits for the response's result (not on the reader thread).
  std::expected<Message, std::string> call(std::string_view method, std::string_view params_json,
                                           std::string_view session = {},
                                           std::chrono::milliseconds timeout = std::chrono::seconds(10));

  bool closed() const;

 private:
  void read_loop();
  void deliver(std::string text);
  void fail_pending();

  int command_fd_;
  int event_fd_;
  EventHandler on_event_;
  std::function<void()> on_closed_;
  std::thread reader_;
  int wake_[2] = {-1, -1};
  mutable std::mutex mu_;
  std::map<std::uint64_t, ResponseCallback> waiting_;
  std::uint64_t next_id_ = 1;
  bool closed_ = false;
  std::mutex write_mu_;
};

}  // namespace tv::shell::chromium
