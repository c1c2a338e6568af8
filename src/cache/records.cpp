#include "cache/records.h"

#include <fmt/core.h>

namespace halvo::cache {

void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

namespace {

// Writes one compact object; fields go in the order they are added.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }
  ObjectWriter& field(std::string_view key, std::string_view value) {
    start(key);
    append_json_string(out_, value);
    return *this;
  }
  ObjectWriter& field(std::string_view key, const std::string& value) {
    return field(key, std::string_view(value));
  }
  ObjectWriter& field(std::string_view key, int64_t value) {
    start(key);
    out_ += fmt::format("{}", value);
    return *this;
  }
  ObjectWriter& field(std::string_view key, const std::optional<std::string>& value) {
    if (!value) return null(key);
    return field(key, std::string_view(*value));
  }
  template <class Int>
  ObjectWriter& field(std::string_view key, const std::optional<Int>& value) {
    if (!value) return null(key);
    return field(key, static_cast<int64_t>(*value));
  }
  template <class T>
  ObjectWriter& list(std::string_view key, const std::vector<T>& items) {
    start(key);
    out_.push_back('[');
    for (size_t i = 0; i < items.size(); ++i) {
      if (i) out_.push_back(',');
      out_ += serialize_item(items[i]);
    }
    out_.push_back(']');
    return *this;
  }
  void end() { out_.push_back('}'); }

 private:
  ObjectWriter& null(std::string_view key) {
    start(key);
    out_ += "null";
    return *this;
  }
  void start(std::string_view key) {
    if (!first_) out_.push_back(',');
    first_ = false;
    append_json_string(out_, key);
    out_.push_back(':');
  }
  template <class T>
  static std::string serialize_item(const T& item);

  std::string& out_;
  bool first_ = true;
};

std::string write(const TopTrack& t) {
  std::string out;
  ObjectWriter w(out);
  w.field("id", t.id).field("title", t.title).field("artist", t.artist).field("album", t.album);
  w.field("cover_art", t.cover_art).field("album_id", t.album_id).field("artist_id", t.artist_id);
  w.field("plays", t.plays).end();
  return out;
}

std::string write(const TopArtist& a) {
  std::string out;
  ObjectWriter w(out);
  w.field("id", a.id).field("name", a.name).field("cover_art", a.cover_art);
  w.field("plays", a.plays).field("track_count", a.track_count).end();
  return out;
}

std::string write(const TopAlbum& a) {
  std::string out;
  ObjectWriter w(out);
  w.field("id", a.id).field("name", a.name).field("artist", a.artist);
  w.field("cover_art", a.cover_art).field("artist_id", a.artist_id).field("plays", a.plays).end();
  return out;
}

std::string write(const TopGenre& g) {
  std::string out;
  ObjectWriter w(out);
  w.field("genre", g.genre).field("plays", g.plays).field("track_count", g.track_count).end();
  return out;
}

std::string write(const DailyPlays& d) {
  std::string out;
  ObjectWriter w(out);
  w.field("date", d.date).field("count", d.count).field("duration_secs", d.duration_secs).end();
  return out;
}

template <class T>
std::string ObjectWriter::serialize_item(const T& item) {
  return write(item);
}

}  // namespace

std::string serialize(const CachedTrack& t) {
  std::string out;
  ObjectWriter w(out);
  w.field("id", t.id).field("title", t.title).field("album", t.album).field("album_id", t.album_id);
  w.field("artist", t.artist).field("artist_id", t.artist_id).field("track", t.track);
  w.field("year", t.year).field("genre", t.genre).field("duration", t.duration);
  w.field("bit_rate", t.bit_rate).field("cover_art", t.cover_art);
  w.field("user_rating", t.user_rating).field("disc_number", t.disc_number);
  w.field("play_count", t.play_count).field("created", t.created).end();
  return out;
}

std::string serialize(const std::vector<CachedTrack>& tracks) {
  std::string out = "[";
  for (size_t i = 0; i < tracks.size(); ++i) {
    if (i) out.push_back(',');
    out += serialize(tracks[i]);
  }
  out.push_back(']');
  return out;
}

std::string serialize(const TagInfo& tag) {
  std::string out;
  ObjectWriter(out).field("name", tag.name).field("color", tag.color).end();
  return out;
}

std::string serialize(const LibraryStats& s) {
  std::string out;
  ObjectWriter w(out);
  w.field("total_tracks", s.total_tracks).field("total_albums", s.total_albums);
  w.field("total_artists", s.total_artists).field("total_genres", s.total_genres);
  w.field("total_play_count", s.total_play_count);
  w.field("total_play_duration_secs", s.total_play_duration_secs);
  w.field("period_plays", s.period_plays).field("period_unique_tracks", s.period_unique_tracks);
  w.field("period_unique_artists", s.period_unique_artists);
  w.field("period_unique_albums", s.period_unique_albums);
  w.field("period_duration_secs", s.period_duration_secs);
  w.field("prev_plays", s.prev_plays).field("prev_unique_tracks", s.prev_unique_tracks);
  w.field("prev_unique_artists", s.prev_unique_artists);
  w.field("prev_unique_albums", s.prev_unique_albums);
  w.field("prev_duration_secs", s.prev_duration_secs);
  w.list("top_tracks", s.top_tracks).list("top_artists", s.top_artists);
  w.list("top_albums", s.top_albums).list("top_genres", s.top_genres);
  w.list("daily_plays", s.daily_plays).end();
  return out;
}

}  // namespace halvo::cache
