#include "commands/tags.h"

#include <fmt/format.h>

#include <algorithm>

#include "util/text.h"

namespace halvo::commands {

namespace {

constexpr const char* kTagNameEmpty = "Tag name is empty";

std::string trimmed(std::string_view text) { return std::string(util::trim_white_space(text)); }

// A tag edit belongs to the account signed in when it was asked for. Once another account has
// signed in it is dropped, also while it waits for its turn: every request is sent and every
// write is made only while its sign-in is still the installed one, so no playlist id of one
// account reaches another's server or library.
class AccountEdit {
 public:
  AccountEdit(const state::StatePtr& state, Result<state::Session> session)
      : state_(state), session_(std::move(session)) {}

  // Before each request: "Not connected" without a client, "Another account signed in
  // meanwhile" once one has; client() is usable when this succeeds.
  Status current() const {
    if (!session_) return fail(session_.error());
    if (!state_->is_current(session_->epoch)) return fail(state::kAccountChanged);
    return {};
  }
  const subsonic::SubsonicClient& client() const { return session_->client; }
  template <class F>
  auto in_cache(F&& step) const {
    if (!session_) return state_->with_cache(std::forward<F>(step));
    return state_->with_account_cache(session_->epoch, std::forward<F>(step));
  }
  state::TagEdits& tag_edits() const { return state_->tag_edits; }

 private:
  const state::StatePtr& state_;
  Result<state::Session> session_;
};

// ["default", "red", ...]
std::string color_list() {
  std::string out = "[";
  for (std::size_t i = 0; i < kTagColors.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("\"{}\"", kTagColors[i]);
  }
  return out + "]";
}

// The cached row of a playlist, when the cache holds one.
Result<std::optional<subsonic::PlaylistSummary>> cached_playlist(cache::Cache& cache,
                                                                 const std::string& id) {
  auto playlists = cache.get_cached_playlists();
  if (!playlists) return fail(std::move(playlists.error()));
  for (auto& playlist : *playlists) {
    if (playlist.id == id) return std::optional(std::move(playlist));
  }
  return std::optional<subsonic::PlaylistSummary>();
}

// Whether the server says that the playlist does not exist: another client deleted it since the
// cache last saw it. Asked only after a request about the playlist failed, and only while the
// edit's account is signed in.
bool playlist_gone(const AccountEdit& edit, const std::string& id) {
  if (!edit.current()) return false;
  auto playlist = edit.client().get_playlist(id);
  return !playlist && subsonic::says_not_found(playlist.error());
}

// Drops a playlist that the server no longer holds from the cache, members and colour with it.
Status drop_gone_playlist(const AccountEdit& edit, const std::string& id) {
  return edit.in_cache([&](cache::Cache& c) { return c.delete_playlist(id); });
}

// Creates the tag's playlist on the server and records it in the cache. `replaces` is a cached
// playlist of the tag that the server no longer holds: the new one takes its place and colour.
Result<std::string> create_tag(const AccountEdit& edit, const std::string& name,
                               const std::optional<std::string>& replaces) {
  if (auto now = edit.current(); !now) return fail(std::move(now.error()));
  auto created = edit.client().create_playlist(name);
  if (!created) return fail(std::move(created.error()));
  // Stamped before the row exists, so that a mirror run that listed the server before the
  // playlist was made does not remove it again.
  edit.tag_edits().touched(created->id);
  auto recorded = edit.in_cache([&](cache::Cache& c) -> Status {
    if (!replaces) return c.upsert_playlist_row(created->id, created->name);
    return c.write_batch([&]() -> Status {
      auto old = cached_playlist(c, *replaces);
      if (!old) return fail(std::move(old.error()));
      if (auto st = c.delete_playlist(*replaces); !st) return st;
      if (auto st = c.upsert_playlist_row(created->id, created->name); !st) return st;
      if (*old && (*old)->color) return c.set_playlist_color(created->id, *(*old)->color);
      return {};
    });
  });
  if (!recorded) return fail(std::move(recorded.error()));
  return std::move(created->id);
}

}  // namespace

bool says_already_member(std::string_view refusal) {
  // Only a refusal that says the track is there already counts as done. One that says the
  // track or the playlist does not exist is a failure, though it contains "exist".
  return util::ascii_icontains(refusal, "already") || util::ascii_icontains(refusal, "duplicate");
}

CommandResult apply_playlist_tag(const state::StatePtr& state, subsonic::Song song,
                                 std::string tag_name) {
  const std::string name = trimmed(tag_name);
  if (name.empty()) return fail(kTagNameEmpty);
  auto session = state->copy_session();
  if (!session) return fail(std::move(session.error()));
  const AccountEdit edit(state, std::move(session));
  // One tag edit at a time: two quick applies of a new name must not both create it.
  const auto turn = state->tag_edits.take_turn();

  // The track row stays, whatever happens later.
  if (auto stored = edit.in_cache([&](cache::Cache& c) { return c.upsert_track(song); }); !stored) {
    return fail(std::move(stored.error()));
  }
  auto found = edit.in_cache([&](cache::Cache& c) { return c.find_playlist_id_by_name_ci(name); });
  if (!found) return fail(std::move(found.error()));

  const bool cached = found->has_value();
  std::string playlist_id;
  if (cached) {
    playlist_id = std::move(**found);
  } else {
    auto created = create_tag(edit, name, std::nullopt);
    if (!created) return fail(std::move(created.error()));
    playlist_id = std::move(*created);
  }

  auto member =
      edit.in_cache([&](cache::Cache& c) { return c.playlist_has_track(playlist_id, song.id); });
  if (!member) return fail(std::move(member.error()));
  if (*member) return text_reply(playlist_id);

  if (auto now = edit.current(); !now) return fail(std::move(now.error()));
  auto added = edit.client().add_to_playlist(playlist_id, song.id);
  if (!added && cached && !says_already_member(added.error()) && playlist_gone(edit, playlist_id)) {
    // Deleted by another client since the cache last saw it: the tag is made again.
    auto again = create_tag(edit, name, playlist_id);
    if (!again) return fail(std::move(again.error()));
    playlist_id = std::move(*again);
    if (auto now = edit.current(); !now) return fail(std::move(now.error()));
    added = edit.client().add_to_playlist(playlist_id, song.id);
  }
  if (!added && !says_already_member(added.error())) return fail(std::move(added.error()));
  state->tag_edits.touched(playlist_id);
  // Whether a row was inserted does not matter: one that is there already stays as it is.
  if (auto recorded = edit.in_cache([&](cache::Cache& c) {
        return c.append_playlist_track_if_missing(playlist_id, song.id);
      });
      !recorded) {
    return fail(std::move(recorded.error()));
  }
  return text_reply(playlist_id);
}

CommandResult remove_playlist_tag(const state::StatePtr& state, std::string track_id,
                                  std::string tag_name) {
  const std::string name = trimmed(tag_name);
  if (name.empty()) return fail(kTagNameEmpty);
  // Without a client the cache's answer comes first; "Not connected" follows before a request.
  const AccountEdit edit(state, state->copy_session());
  const auto turn = state->tag_edits.take_turn();

  auto playlist_id = edit.in_cache([&](cache::Cache& c) -> Result<std::string> {
    auto found = c.find_playlist_id_by_name_ci(name);
    if (!found) return fail(std::move(found.error()));
    if (!*found) return fail(fmt::format("No playlist found for tag '{}'", name));
    auto position = c.get_track_position_in_playlist(**found, track_id);
    if (!position) return fail(std::move(position.error()));
    if (!*position) return fail("Track not found in playlist");
    return std::move(**found);
  });
  if (!playlist_id) return fail(std::move(playlist_id.error()));

  // The cached position is only as current as the cache's last look at the server, and another
  // client may have changed the playlist since: sending it could remove another track. The
  // server's own list says where this track stands, and every entry of it goes, so that the
  // tag comes off for good.
  if (auto now = edit.current(); !now) return fail(std::move(now.error()));
  auto playlist = edit.client().get_playlist(*playlist_id);
  if (!playlist) {
    // Deleted by another client: no track carries the tag any more.
    if (!subsonic::says_not_found(playlist.error())) return fail(std::move(playlist.error()));
    if (auto dropped = drop_gone_playlist(edit, *playlist_id); !dropped) {
      return fail(std::move(dropped.error()));
    }
    return null_reply();
  }
  std::vector<int32_t> indexes;
  std::vector<std::string> members_after;
  if (playlist->entry) {
    for (std::size_t i = 0; i < playlist->entry->size(); ++i) {
      const auto& entry = (*playlist->entry)[i];
      if (entry.id == track_id) {
        indexes.push_back(static_cast<int32_t>(i));
      } else {
        members_after.push_back(entry.id);
      }
    }
  }
  // A track that is no longer on the server's playlist is taken off the cache alone.
  if (!indexes.empty()) {
    if (auto now = edit.current(); !now) return fail(std::move(now.error()));
    if (auto removed = edit.client().remove_from_playlist(*playlist_id, indexes); !removed) {
      return fail(std::move(removed.error()));
    }
  }
  state->tag_edits.touched(*playlist_id);
  if (auto written = edit.in_cache([&](cache::Cache& c) {
        return c.remove_track_from_playlist(*playlist_id, members_after);
      });
      !written) {
    return fail(std::move(written.error()));
  }
  return null_reply();
}

CommandResult rename_playlist(const state::StatePtr& state, std::string playlist_id,
                              std::string name) {
  const std::string new_name = trimmed(name);
  if (new_name.empty()) return fail("Name cannot be empty");
  auto session = state->copy_session();
  if (!session) return fail(std::move(session.error()));
  const AccountEdit edit(state, std::move(session));
  const auto turn = state->tag_edits.take_turn();

  if (auto now = edit.current(); !now) return fail(std::move(now.error()));
  if (auto renamed = edit.client().rename_playlist(playlist_id, new_name); !renamed) {
    if (!playlist_gone(edit, playlist_id)) return fail(std::move(renamed.error()));
    // Deleted by another client: it leaves the list, and the page is told why.
    std::string shown = playlist_id;
    auto dropped = edit.in_cache([&](cache::Cache& c) -> Status {
      auto old = cached_playlist(c, playlist_id);
      if (!old) return fail(std::move(old.error()));
      if (*old) shown = (*old)->name;
      return c.delete_playlist(playlist_id);
    });
    if (!dropped) return fail(std::move(dropped.error()));
    return fail(fmt::format("Playlist '{}' no longer exists on the server", shown));
  }
  state->tag_edits.touched(playlist_id);
  if (auto written =
          edit.in_cache([&](cache::Cache& c) { return c.rename_playlist(playlist_id, new_name); });
      !written) {
    return fail(std::move(written.error()));
  }
  return null_reply();
}

CommandResult delete_playlist(const state::StatePtr& state, std::string playlist_id) {
  auto session = state->copy_session();
  if (!session) return fail(std::move(session.error()));
  const AccountEdit edit(state, std::move(session));
  const auto turn = state->tag_edits.take_turn();

  if (auto now = edit.current(); !now) return fail(std::move(now.error()));
  // A playlist that another client deleted already is as the user wants it on the server.
  if (auto deleted = edit.client().delete_playlist(playlist_id);
      !deleted && !playlist_gone(edit, playlist_id)) {
    return fail(std::move(deleted.error()));
  }
  if (auto written = edit.in_cache([&](cache::Cache& c) { return c.delete_playlist(playlist_id); });
      !written) {
    return fail(std::move(written.error()));
  }
  return null_reply();
}

CommandResult set_playlist_color(const state::StatePtr& state, std::string playlist_id,
                                 std::string color) {
  if (std::ranges::find(kTagColors, color) == kTagColors.end()) {
    return fail(fmt::format("Invalid color '{}'. Valid: {}", color, color_list()));
  }
  // Not one of the turns of the tag edits: a colour touches the cache alone, and must not wait
  // for another command's server request.
  if (auto written = state->with_cache(
          [&](cache::Cache& c) { return c.set_playlist_color(playlist_id, color); });
      !written) {
    return fail(std::move(written.error()));
  }
  return null_reply();
}

}  // namespace halvo::commands
