// The command surface over JSON lines: one request a line on standard input,
// one answer a line on standard output. Diagnostics go to standard error.
#include <unistd.h>

#include <iostream>
#include <map>
#include <mutex>
#include <string>

#include "../../../src/log.h"
#include "../hosts.h"

namespace tv::shell {

namespace {

// No window: an in-memory clipboard, dialogs that choose nothing.
class StdioBackend final : public HostBackend {
 public:
  std::expected<void, std::string> clipboard_write_text(const std::string& text) override {
    std::lock_guard g(mu_);
    clip_ = text;
    return {};
  }
  std::expected<std::string, std::string> clipboard_read_text() override {
    std::lock_guard g(mu_);
    if (!clip_ || clip_->empty()) return std::unexpected(std::string("The clipboard contents were not available"));
    return *clip_;
  }
  std::expected<void, std::string> dialog_message(const std::string& title, const std::string& text) override {
    log::err("[shell] dialog title=" + log::text(title) + " length=" + std::to_string(text.size()));
    return {};
  }
  std::expected<std::optional<std::vector<std::string>>, std::string> dialog_open(bool, bool) override {
    return std::optional<std::vector<std::string>>{};
  }
  std::expected<std::optional<std::string>, std::string> dialog_save(const std::string&) override {
    return std::optional<std::string>{};
  }

 private:
  std::mutex mu_;
  std::optional<std::string> clip_;
};

class LineWriter {
 public:
  void answer(std::string_view id, const Reply& r) {
    std::string line = "{\"id\":";
    line += id;
    line += r.ok ? ",\"ok\":" : ",\"err\":";
    line += r.json;
    line += "}\n";
    std::lock_guard g(mu_);
    std::string_view s = line;
    while (!s.empty()) {
      ssize_t n = ::write(STDOUT_FILENO, s.data(), s.size());
      if (n <= 0) return;
      s.remove_prefix(static_cast<std::size_t>(n));
    }
  }

 private:
  std::mutex mu_;
};

}  // namespace

std::optional<int> run_stdio_host(App& app) {
  // Standard output carries the answers, so every diagnostic goes to standard error.
  log::set_sink([](log::Stream, std::string_view line) {
    std::string buf(line);
    buf += '\n';
    std::string_view s = buf;
    while (!s.empty()) {
      ssize_t n = ::write(STDERR_FILENO, s.data(), s.size());
      if (n <= 0) return;
      s.remove_prefix(static_cast<std::size_t>(n));
    }
  });
  StdioBackend backend;
  app.set_backend(&backend);
  LineWriter writer;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty() || line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::string error;
    auto doc = json::parse(std::move(line), &error);
    if (!doc) {
      writer.answer("null", Reply::failure("malformed request: " + error));
      continue;
    }
    const json::Value& root = doc->root();
    const json::Value* id = root.find("id");
    std::string id_text = "null";
    if (id && (id->kind == json::Kind::Number || id->kind == json::Kind::String)) {
      json::Writer w;
      json::write_value(w, *id);
      id_text = w.take();
    }
    const json::Value* cmd = root.find("cmd");
    if (!root.is_object() || !cmd || cmd->kind != json::Kind::String) {
      writer.answer(id_text, Reply::failure("malformed request: expected {\"id\",\"cmd\",\"payload\"}"));
      continue;
    }
    Payload payload;
    payload.doc = doc;
    payload.value = root.find("payload");
    static const json::Value kEmptyObject = [] {
      json::Value v;
      v.kind = json::Kind::Object;
      return v;
    }();
    if (!payload.value) payload.value = &kEmptyObject;
    app.invoke("main", false, std::string(cmd->str), std::move(payload),
               [&writer, id_text](Reply r) { writer.answer(id_text, r); });
  }
  app.runtime().drain();
  log::reset_sink();
  app.set_backend(nullptr);
  return 0;
}

}  // namespace tv::shell
