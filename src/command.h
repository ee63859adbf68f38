// The shape of one command: its payload, how its inputs are read, and its reply.
#pragma once

#include <algorithm>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/json.h"
#include "src/base/record.h"

namespace tv {

struct Env;

// What a command answers: compact JSON of the result, or the error text as a JSON string.
// A binary call's byte results travel beside the JSON as parts, referred to from it as
// {"$bytes":n}; every other call's replies have none.
struct Reply {
  bool ok = true;
  std::string json;
  std::vector<std::string> parts;

  static Reply success(std::string json_text) { return {true, std::move(json_text), {}}; }
  static Reply failure(std::string_view message) { return {false, json::quote(message), {}}; }
  // The result is these bytes alone.
  static Reply bytes(std::string raw) {
    Reply r{true, {}, {}};
    json::Writer w;
    w.attach_to(&r.parts);
    w.bytes(std::move(raw));
    r.json = w.take();
    return r;
  }
};

template <class T>
Reply ok(const T& value) {
  Reply r;
  json::Writer w;
  w.attach_to(&r.parts);
  write_json(w, value);
  r.json = w.take();
  return r;
}

// Any error type with a display text: `std::string to_string(const E&)` found by ADL,
// or a plain message.
template <class E>
std::string error_text(const E& e) {
  if constexpr (std::is_convertible_v<const E&, std::string_view>) {
    return std::string(std::string_view(e));
  } else {
    return to_string(e);
  }
}

template <class T, class E>
Reply reply(const std::expected<T, E>& r) {
  if (r) {
    if constexpr (std::is_void_v<T>) return Reply::success("null");
    else return ok(*r);
  }
  return Reply::failure(error_text(r.error()));
}

// The payload of one call: a JSON value (kept alive by its document) or raw bytes.
struct Payload {
  std::shared_ptr<const json::Document> doc;
  const json::Value* value = nullptr;  // null for a raw byte payload
  bool bytes = false;
  // A binary call of the fast path: byte fields may hold raw bytes, byte results are parts.
  bool binary = false;

  static Payload from_json(std::shared_ptr<const json::Document> d) {
    Payload p;
    p.value = &d->root();
    p.doc = std::move(d);
    return p;
  }
  static Payload from_bytes() {
    Payload p;
    p.bytes = true;
    return p;
  }
};

// Reads a command's declared inputs; every failure is the full rejection text.
class Input {
 public:
  Input(std::string_view command, Payload payload) : command_(command), payload_(std::move(payload)) {}

  std::string_view command() const { return command_; }
  // The call came as a binary message: byte results go back as bytes.
  bool binary() const { return payload_.binary; }

  // A required top-level input, or a record under "args" / "gesture".
  template <class T>
  std::expected<T, std::string> key(std::string_view name) const {
    auto v = lookup(name);
    if (!v) return std::unexpected(v.error());
    if (*v == nullptr) return std::unexpected(invalid(name, missing(name)));
    T out{};
    if (auto r = read_json(**v, out); !r) return std::unexpected(invalid(name, r.error()));
    return out;
  }

  // An optional top-level input: absent or null reads as none.
  template <class T>
  std::expected<std::optional<T>, std::string> optional(std::string_view name) const {
    auto v = lookup(name);
    if (!v) return std::unexpected(v.error());
    if (*v == nullptr || (*v)->is_null()) return std::optional<T>{};
    T out{};
    if (auto r = read_json(**v, out); !r) return std::unexpected(invalid(name, r.error()));
    return std::optional<T>(std::move(out));
  }

  template <class T>
  std::expected<T, std::string> args() const {
    return key<T>("args");
  }

 private:
  std::string_view command_;
  Payload payload_;

  // The value under `name`, nullptr when absent; an error for a byte payload or a key given
  // twice (the rule of records' fields).
  std::expected<const json::Value*, std::string> lookup(std::string_view name) const {
    if (payload_.bytes) {
      return std::unexpected(invalid(name, "command " + std::string(command_) + " expected a value for key " +
                                               std::string(name) + " but the IPC call used a bytes payload"));
    }
    if (!payload_.value) return nullptr;
    const json::Value* found = payload_.value->find(name);
    if (found && std::count(payload_.value->keys.begin(), payload_.value->keys.end(), name) > 1) {
      return std::unexpected(invalid(name, detail::duplicate_field_text(name)));
    }
    return found;
  }
  std::string missing(std::string_view name) const {
    return "command " + std::string(command_) + " missing required key " + std::string(name);
  }
  std::string invalid(std::string_view name, std::string_view detail) const {
    return "invalid args `" + std::string(name) + "` for command `" + std::string(command_) + "`: " +
           std::string(detail);
  }
};

// Reads one input into a new local `var`, or returns the reading error from the command.
#define TV_READ(var, expr)                                         \
  auto var##_read = (expr);                                        \
  if (!var##_read) return ::tv::Reply::failure(var##_read.error()); \
  auto& var = *var##_read

enum class Mode : std::uint8_t { Sync, Async };

using Handler = Reply (*)(const Input&, Env&);

struct CommandSpec {
  std::string_view name;
  Mode mode;
  Handler handler;
};

}  // namespace tv
