// The command surface over JSON lines: one request a line on standard input,
// one answer a line on standard output. Diagnostics go to standard error.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "../../../src/log.h"
#include "../hosts.h"
#include "request_id.h"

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

// One request line: read, checked and handed to the invoke path; `answer` gets the reply.
void handle_line(App& app, std::string line, const std::function<void(const Reply&)>& answer) {
  std::string error;
  auto doc = json::parse(std::move(line), &error);
  if (!doc) return answer(Reply::failure("malformed request: " + error));
  const json::Value& root = doc->root();
  const json::Value* cmd = root.find("cmd");
  if (!root.is_object() || !cmd || cmd->kind != json::Kind::String) {
    return answer(Reply::failure("malformed request: expected {\"id\",\"cmd\",\"payload\"}"));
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
  app.invoke("main", false, std::string(cmd->str), std::move(payload), [answer](Reply r) { answer(r); });
}

// Request lines from standard input. A line too long to hold is skipped to its end; its
// first bytes are kept so that its id can still be read.
class LineReader {
 public:
  enum class Got { Line, TooLong, End };

  Got next(std::string& line) {
    for (;;) {
      if (auto nl = buf_.find('\n', start_ + scanned_); nl != std::string::npos) {
        take(line, nl);
        if (!skipping_) return Got::Line;
        skipping_ = false;
        line = std::move(kept_);
        return Got::TooLong;
      }
      scanned_ = buf_.size() - start_;
      if (eof_) {
        const bool cut = skipping_;
        skipping_ = false;
        take(line, buf_.size());
        if (cut) {
          line = std::move(kept_);
          return Got::TooLong;
        }
        return line.empty() ? Got::End : Got::Line;
      }
      fill();
    }
  }

 private:
  static constexpr std::size_t kChunk = std::size_t{1} << 20;
  static constexpr std::size_t kKept = std::size_t{64} << 10;
  std::string buf_;
  std::size_t start_ = 0;    // where the next line begins in buf_
  std::size_t scanned_ = 0;  // bytes after start_ known to hold no line break
  std::string kept_;
  bool eof_ = false;
  bool skipping_ = false;

  // The line that ends at `end` (a line break, or the end of the input), without copying
  // a long one.
  void take(std::string& line, std::size_t end) {
    const std::size_t next = std::min(end + 1, buf_.size());
    if (start_ == 0 && end >= kChunk) {
      std::string rest = buf_.substr(next);
      buf_.resize(end);
      line = std::move(buf_);
      buf_ = std::move(rest);
    } else {
      line.assign(buf_, start_, end - start_);
      start_ = next;
      if (start_ == buf_.size()) {
        buf_.clear();
        start_ = 0;
      }
    }
    scanned_ = 0;
  }

  void fill() {
    if (skipping_) {
      // Nothing read so far holds the line's end: drop it.
      buf_.clear();
      start_ = scanned_ = 0;
    } else if (start_ > 0) {
      buf_.erase(0, start_);
      start_ = 0;
    }
    try {
      read_more();
    } catch (const std::bad_alloc&) {
      // No room for the rest of this line: keep its start, drop the rest as it comes.
      kept_ = buf_.substr(0, kKept);
      skipping_ = true;
      buf_.clear();
      buf_.shrink_to_fit();
      start_ = scanned_ = 0;
      read_more();
    }
  }

  // Appends what one read gives, into room that grows by doubling and is not cleared first.
  void read_more() {
    const std::size_t old = buf_.size();
    if (buf_.capacity() - old < kChunk) buf_.reserve(std::max(buf_.capacity() * 2, old + kChunk));
    buf_.resize_and_overwrite(old + kChunk, [&](char* p, std::size_t size) {
      ssize_t n;
      do {
        n = ::read(STDIN_FILENO, p + old, size - old);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) eof_ = true;
      return old + static_cast<std::size_t>(n > 0 ? n : 0);
    });
  }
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
  LineReader reader;
  std::string line;
  for (;;) {
    const LineReader::Got got = reader.next(line);
    if (got == LineReader::Got::End) break;
    if (line.find_first_not_of(" \t\r") == std::string::npos && got == LineReader::Got::Line) continue;
    // The id as sent, even when the rest of the line cannot be read.
    const std::string id_text(request_id(line).value_or("null"));
    if (got == LineReader::Got::TooLong) {
      writer.answer(id_text, Reply::failure(kOutOfMemory));
      continue;
    }
    // Answered exactly once, whatever fails on the way.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto answer = [&writer, id_text, answered](const Reply& r) {
      if (answered->exchange(true)) return;
      try {
        writer.answer(id_text, r);
      } catch (const std::bad_alloc&) {
        writer.answer(id_text, Reply::failure(kOutOfMemory));
      }
    };
    try {
      handle_line(app, std::move(line), answer);
    } catch (const std::bad_alloc&) {
      if (!answered->exchange(true)) writer.answer(id_text, Reply::failure(kOutOfMemory));
    }
    line = std::string();
  }
  app.runtime().drain();
  log::reset_sink();
  app.set_backend(nullptr);
  return 0;
}

}  // namespace tv::shell
