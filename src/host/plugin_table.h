#pragma once

// The window's own commands ("plugin:<plugin>|<command>") as rows of one table, the way the
// core's commands are: a row names its command, the thread it runs on and its arguments in
// order, and binds a handler of the host. The arguments are read by the reader of util/args.h,
// so a missing or mistyped one answers the same texts as the core's commands do.
//
//   plugin_row<kind::Text>("plugin:shell|open", RunsOn::window, {"path"}, handler)
//
// A handler takes the host and one parameter per argument, of the kind's type, and answers
// Result<std::string> (JSON text); one that answers later takes an Answer after the host.

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/host.h"
#include "util/args.h"
#include "util/by_name.h"

namespace halvo::host {

// The page's call, answered once with the result's JSON text or the error text. It may be
// answered from any thread: an answer given off the window's thread is carried over to it,
// which alone may touch the reply. Dropped unanswered, the page's call is rejected by WebKit.
class Answer {
 public:
  Answer() = default;  // nobody waits for an answer
  explicit Answer(std::unique_ptr<PendingReply> reply) : reply_(std::move(reply)) {}
  Answer(Answer&&) = default;
  Answer& operator=(Answer&&) = delete;
  ~Answer();

  void operator()(Result<std::string> result);

 private:
  std::unique_ptr<PendingReply> reply_;
};

enum class RunsOn {
  window,  // the main thread: GTK, WebKit and the host's own state
  worker,  // a thread of the host's own: calls that block (D-Bus, the network)
};

struct PluginCommand {
  std::string name;
  RunsOn runs_on = RunsOn::window;
  std::function<void(Host&, const util::args::Json&, Answer)> run;
};

template <class... Kinds, class F>
PluginCommand plugin_row(std::string name, RunsOn runs_on,
                         std::array<std::string, sizeof...(Kinds)> keys, F handler) {
  constexpr bool answers_later = std::is_invocable_v<F&, Host&, Answer, typename Kinds::value&&...>;
  static_assert(
      answers_later ||
          std::is_invocable_r_v<Result<std::string>, F&, Host&, typename Kinds::value&&...>,
      "the handler's parameters do not match the row's argument kinds");
  PluginCommand row{name, runs_on, {}};
  row.run = [name, keys = std::move(keys), handler = std::move(handler)](
                Host& host, const util::args::Json& args, Answer answer) mutable {
    auto values = util::args::take_args<Kinds...>(args, keys, name);
    if (!values) return answer(fail(std::move(values.error())));
    std::apply(
        [&](auto&&... v) {
          if constexpr (answers_later) {
            handler(host, std::move(answer), std::move(v)...);
          } else {
            answer(handler(host, std::move(v)...));
          }
        },
        std::move(*values));
  };
  return row;
}

class PluginTable : public util::ByName<PluginCommand> {
 public:
  using ByName::ByName;
};

}  // namespace halvo::host
