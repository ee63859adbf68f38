/*
 * Looks up a command by exact name, builds its Input from the payload and turns the handler's
 * result, or its exception, into a Reply. Both dispatch() and call() go through run_call and then
 * run_handler, so they share the memory budget and the exception barrier.
 */
#include "dispatch.h"

#include <exception>

#include "log.h"

namespace tv {

Dispatcher::Dispatcher(Env& env, std::span<const CommandSpec> commands, Spawn spawn)
    : env_(env), spawn_(std::move(spawn)) {
  // emplace keeps the first of two equal names. The keys are views, so the names must outlive the
  // table.
  for (const auto& c : commands) table_.emplace(c.name, c);
}

const CommandSpec* Dispatcher::find(std::string_view name) const {
  auto it = table_.find(name);
  return it == table_.end() ? nullptr : &it->second;
}

Reply run_handler(const CommandSpec& spec, const Input& input, Env& env) {
  try {
    return spec.handler(input, env);
  } catch (const std::exception& e) {
    log::err(std::string("[cmd] failed name=") + std::string(spec.name) + " error=" + e.what());
    return Reply::failure("internal error: " + std::string(e.what()));
  } catch (...) {
    log::err(std::string("[cmd] failed name=") + std::string(spec.name));
    return Reply::failure("internal error");
  }
}

namespace {

// Texts that a command reads out of its arguments (input events) share what the
// payload's reading left of its memory budget.
Reply run_call(const CommandSpec& spec, Payload payload, Env& env) {
  // Read before the next line moves the payload away.
  json::CallBudget budget(payload.doc ? payload.doc->budget_left() : json::kBudgetSlack);
  Input input(spec.name, std::move(payload));
  return run_handler(spec, input, env);
}

}  // namespace

bool Dispatcher::dispatch(std::string_view name, Payload payload, Resolver& resolver) {
  const CommandSpec* spec = find(name);
  if (!spec) return false;
  // Without a spawn function, asynchronous commands also run inline.
  if (spec->mode == Mode::Sync || !spawn_) {
    resolver(run_call(*spec, std::move(payload), env_));
    return true;
  }
  // The task holds raw pointers to this dispatcher and its table entry, so the dispatcher must
  // outlive it.
  spawn_([this, spec, payload = std::move(payload), resolver = std::move(resolver)]() mutable {
    resolver(run_call(*spec, std::move(payload), env_));
  });
  return true;
}

Reply Dispatcher::call(std::string_view name, Payload payload) {
  const CommandSpec* spec = find(name);
  if (!spec) return Reply::failure("Command " + std::string(name) + " not found");
  return run_call(*spec, std::move(payload), env_);
}

}  // namespace tv
