#pragma once

// The command table: every command the page may call, with its argument keys and kinds in
// order, and its handler. A command's row is built as
//
//   command("get_album").text("id").to(&get_album)
//
// where the handler takes the shared state and then one parameter per argument, of the kind's
// type (see args.h), and answers a CommandResult. A row ending in .pending() belongs to a part
// of the program that does not exist yet: its arguments are still checked, then it answers
// "Command {} is not available yet". Making such a command work is the one-line change from
// .pending() to .to(&handler) in app/command_table.cpp.

#include <fmt/format.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "commands/args.h"
#include "commands/reply.h"
#include "state/state.h"
#include "util/by_name.h"

namespace halvo::commands {

using state::StatePtr;

struct Command {
  std::string name;
  std::vector<std::string> keys;  // argument keys, in the order they are taken
  bool available = false;
  // Takes the arguments from the object in order (the first that fails ends the call with the
  // invalid-args text) and runs the handler.
  std::function<CommandResult(const StatePtr&, const Json&)> run;
};

template <class... Kinds>
class Row {
 public:
  Row(std::string name, std::vector<std::string> keys)
      : name_(std::move(name)), keys_(std::move(keys)) {}

  Row<Kinds..., kind::Text> text(std::string key) && { return add<kind::Text>(std::move(key)); }
  Row<Kinds..., kind::OptText> opt_text(std::string key) && {
    return add<kind::OptText>(std::move(key));
  }
  Row<Kinds..., kind::I32> i32(std::string key) && { return add<kind::I32>(std::move(key)); }
  Row<Kinds..., kind::OptI32> opt_i32(std::string key) && {
    return add<kind::OptI32>(std::move(key));
  }
  Row<Kinds..., kind::Index> index(std::string key) && { return add<kind::Index>(std::move(key)); }
  Row<Kinds..., kind::F64> f64(std::string key) && { return add<kind::F64>(std::move(key)); }
  Row<Kinds..., kind::F32> f32(std::string key) && { return add<kind::F32>(std::move(key)); }
  Row<Kinds..., kind::Track> track(std::string key) && { return add<kind::Track>(std::move(key)); }
  Row<Kinds..., kind::TrackList> tracks(std::string key) && {
    return add<kind::TrackList>(std::move(key));
  }
  Row<Kinds..., kind::TextList> text_list(std::string key) && {
    return add<kind::TextList>(std::move(key));
  }

  // Binds the handler: handler(const StatePtr&, value of each argument...) -> CommandResult.
  template <class F>
  Command to(F handler) && {
    static_assert(
        std::is_invocable_r_v<CommandResult, F&, const StatePtr&, typename Kinds::value&&...>,
        "the handler's parameters do not match the row's argument kinds");
    auto keys = keys_;
    auto name = name_;
    Command c{name_, keys_, true, {}};
    c.run = [keys = std::move(keys), name = std::move(name), handler = std::move(handler)](
                const StatePtr& state, const Json& args) -> CommandResult {
      auto values = take_args<Kinds...>(args, keys, name);
      if (!values) return fail(values.error());
      return std::apply(
          [&](auto&&... v) -> CommandResult { return handler(state, std::move(v)...); },
          std::move(*values));
    };
    return c;
  }

  // The command exists in the table but its handler has not been built yet.
  Command pending() && {
    auto keys = keys_;
    auto name = name_;
    Command c{name_, keys_, false, {}};
    c.run = [keys = std::move(keys), name = std::move(name)](const StatePtr&,
                                                             const Json& args) -> CommandResult {
      auto values = take_args<Kinds...>(args, keys, name);
      if (!values) return fail(values.error());
      return fail(fmt::format("Command {} is not available yet", name));
    };
    return c;
  }

 private:
  template <class K>
  Row<Kinds..., K> add(std::string key) {
    keys_.push_back(std::move(key));
    return Row<Kinds..., K>(std::move(name_), std::move(keys_));
  }

  std::string name_;
  std::vector<std::string> keys_;
};

inline Row<> command(std::string name) { return Row<>(std::move(name), {}); }

class CommandTable : public util::ByName<Command> {
 public:
  using ByName::ByName;
};

}  // namespace halvo::commands
