#pragma once

// The argument kinds of the core's commands: those of util/args.h, and the tracks.
//
//   Track       an object read as a Song               -> subsonic::Song
//   TrackList   an array of such objects               -> std::vector<subsonic::Song>

#include <vector>

#include "subsonic/records.h"
#include "util/args.h"

namespace halvo::commands {

using util::args::invalid_args;
using util::args::Json;
using util::args::missing_key;
using util::args::take_arg;
using util::args::take_args;

namespace kind {

using util::args::kind::F32;
using util::args::kind::F64;
using util::args::kind::I32;
using util::args::kind::Index;
using util::args::kind::OptI32;
using util::args::kind::OptText;
using util::args::kind::Text;
using util::args::kind::TextList;

struct Track {
  using value = subsonic::Song;
  static constexpr bool optional = false;
  static Result<value> read(const Json& v);
};
struct TrackList {
  using value = std::vector<subsonic::Song>;
  static constexpr bool optional = false;
  static Result<value> read(const Json& v);
};

}  // namespace kind
}  // namespace halvo::commands
