// The command router: the table of the page's 37 commands and their dispatch.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app.h"
#include "util/json.h"
#include "util/result.h"

namespace lib {

using CommandResult = util::Result<util::Json>;
using Reply = std::function<void(CommandResult)>;

// The JSON type an argument must have.
enum class ArgType { Bool, Text, TextOrNull, Object, ObjectOrNull };

struct ArgSpec {
  std::string_view key;
  ArgType type;
};

// The arguments of one call, already checked against the command's specs.
class Args {
 public:
  explicit Args(const util::Json& values) : values_(values) {}
  bool boolean(std::string_view key) const;
  std::string text(std::string_view key) const;
  std::optional<std::string> optional_text(std::string_view key) const;  // null or missing
  const util::Json& object(std::string_view key) const;                  // null when absent

 private:
  const util::Json& values_;
};

// How a command runs: on the command thread, as a runtime task, or (one that may wait on an
// outside peer) on the runtime's pool for blocking work, apart from the quick local ones.
enum class Kind { Sync, Async, AsyncRemote };

using Body = std::function<CommandResult(App&, const Args&)>;

struct Command {
  std::string_view name;
  Kind kind;
  std::vector<ArgSpec> args;
  Body body;
};

// The table, one row per command, in the order the page documents them.
const std::vector<Command>& command_table();

// The answer as the page receives it: {ok: true, value} or {ok: false, error, error_kind},
// error_kind being util::kind_name of the failure's kind.
util::Json answer_json(const CommandResult& result);

// "Command {} not found": the shell's answer for a name outside the table.
std::string command_not_found(std::string_view name);

// Checks the arguments against `specs`; the error is the shell's argument-error text.
util::Status check_args(std::string_view command, std::span<const ArgSpec> specs,
                        const util::Json& args);

class Router {
 public:
  explicit Router(App& app, const std::vector<Command>& table = command_table())
      : app_(app), table_(table) {}

  // True when `name` is a command: the call is answered through `reply`, now or later.
  // False otherwise; the caller then answers with command_not_found.
  bool invoke(std::string_view name, util::Json args, Reply reply);

 private:
  App& app_;
  const std::vector<Command>& table_;
};

}  // namespace lib
