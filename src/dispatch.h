// The command dispatcher: exact name matching over the command table, input
// reading, and the answer through the call's resolver.
#pragma once

#include <functional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "src/command.h"
#include "src/env.h"

namespace tv {

using Resolver = std::function<void(Reply)>;
using Spawn = std::function<void(std::function<void()>)>;

class Dispatcher {
 public:
  Dispatcher(Env& env, std::span<const CommandSpec> commands, Spawn spawn);

  // True when `name` is a command; it is then answered through `resolver`, at once for a
  // synchronous command or from a runtime task for an asynchronous one. False leaves the
  // payload and the resolver untouched.
  bool dispatch(std::string_view name, Payload payload, Resolver& resolver);

  // Runs one command synchronously and answers its reply (tests and benchmarks).
  Reply call(std::string_view name, Payload payload);

  const CommandSpec* find(std::string_view name) const;

 private:
  Env& env_;
  std::unordered_map<std::string_view, CommandSpec> table_;
  Spawn spawn_;
};

// Runs one handler; an exception becomes an error reply.
Reply run_handler(const CommandSpec& spec, const Input& input, Env& env);

}  // namespace tv
