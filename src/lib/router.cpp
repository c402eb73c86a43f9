/*
 * Routes named page commands to their bodies. `invoke` finds the row by name, queues a job on the
 * runtime according to the row's kind, and the job checks the arguments against the row's specs
 * before running the body. Every outcome, including an escaped exception, reaches `reply`, and
 * `answer_json` shapes it as ok and value, or ok, error and error_kind. `Args` gives bodies
 * lenient reads: a missing or mistyped key reads as false, empty text, nothing or null.
 */
#include "lib/router.h"

#include <exception>
#include <memory>

namespace lib {

using util::Json;

bool Args::boolean(std::string_view key) const {
  auto it = values_.find(std::string(key));
  return it != values_.end() && it->is_boolean() && it->get<bool>();
}

std::string Args::text(std::string_view key) const {
  auto it = values_.find(std::string(key));
  return it != values_.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::string> Args::optional_text(std::string_view key) const {
  auto it = values_.find(std::string(key));
  if (it == values_.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

const Json& Args::object(std::string_view key) const {
  // A missing key returns a reference to one static null, so the reference the caller holds never
  // dangles.
  static const Json kNull;
  auto it = values_.find(std::string(key));
  return it == values_.end() ? kNull : *it;
}

Json answer_json(const CommandResult& result) {
  if (result.ok()) return Json{{"ok", true}, {"value", result.value()}};
  // A failure carries its text and the name of its kind.
  return Json{{"ok", false}, {"error", result.error()}, {"error_kind", util::kind_name(result.kind())}};
}

std::string command_not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

namespace {

// Example: key "quick", command "play" and reason "x" give "invalid args `quick` for command
// `play`: x".
std::string arg_error(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

const char* expected(ArgType type) {
  switch (type) {
    case ArgType::Bool: return "a boolean";
    case ArgType::Text:
    case ArgType::TextOrNull: return "a string";
    case ArgType::Object:
    case ArgType::ObjectOrNull: return "a map";
  }
  // Reached only for a value outside the enumeration.
  return "a value";
}

bool optional(ArgType type) { return type == ArgType::TextOrNull || type == ArgType::ObjectOrNull; }

bool matches(ArgType type, const Json& v) {
  switch (type) {
    case ArgType::Bool: return v.is_boolean();
    case ArgType::Text:
    case ArgType::TextOrNull: return v.is_string();
    case ArgType::Object:
    case ArgType::ObjectOrNull: return v.is_object();
  }
  return false;
}

// Runs a body and turns an escaped exception into an answer, so no call goes unanswered.
CommandResult run_body(const Command& command, App& app, const Json& args) {
  try {
    return command.body(app, Args(args));
  } catch (const std::exception& e) {
    return util::error(util::ErrorKind::Failed, e.what());
  }
}

}  // namespace

util::Status check_args(std::string_view command, std::span<const ArgSpec> specs,
                        const Json& args) {
  for (const ArgSpec& spec : specs) {
    const Json* value = nullptr;
    // When the arguments are not an object, every key counts as missing.
    if (args.is_object()) {
      auto it = args.find(std::string(spec.key));
      if (it != args.end()) value = &*it;
    }
    // Null counts as absent only for the optional types. For a required type, a missing key is
    // refused here, while a present null fails the type match below; for example null for an
    // Object spec gives the "a map" type error.
    if (!value || (value->is_null() && optional(spec.type))) {
      if (optional(spec.type)) continue;
      return util::error(util::ErrorKind::BadInput,
                         arg_error(command, spec.key,
                                   "command " + std::string(command) + " missing required key " +
                                       std::string(spec.key)));
    }
    if (!matches(spec.type, *value))
      return util::error(util::ErrorKind::BadInput,
                         arg_error(command, spec.key, util::invalid_type(*value, expected(spec.type))));
  }
  return {};
}

bool Router::invoke(std::string_view name, Json args, Reply reply) {
  const Command* command = nullptr;
  for (const Command& c : table_) {
    // There is no break, so with duplicate names the last row wins.
    if (c.name == name) command = &c;
  }
  if (!command) return false;
  // The job holds the application and a copy of the row, never the router: a queued job
  // may run after the router is gone (the application outlives every job it runs).
  auto job = [&app = app_, command = *command, args = std::move(args), reply = std::move(reply)]() {
    if (auto checked = check_args(command.name, command.args, args); !checked) {
      reply(std::move(checked).take_error());
      return;
    }
    reply(run_body(command, app, args));
  };
  // The row's kind picks which runtime entry runs the job. `invoke` returns true once the job is
  // queued, and the reply comes later.
  switch (command->kind) {
    case Kind::Sync: app_.runtime.run_command(std::move(job)); break;
    case Kind::Async: app_.runtime.spawn(std::move(job)); break;
    case Kind::AsyncRemote: app_.runtime.spawn_blocking(std::move(job)); break;
  }
  return true;
}

}  // namespace lib
