/*
 * Converts the API records to and from JSON through constexpr tables, which tie each member to its
 * key and, where the server spells it otherwise, to a camelCase key. parse_json builds one Reader
 * over the text, and the table-driven read_with fills the record; serialize uses the same tables
 * in the other direction. Arguments that arrive already parsed are dumped back to text by
 * dump_sorted and then take the parse_json path too. Read errors travel as json::ReadError and
 * become a failed Result in parse_json. An album can also be read as an outline, whose table is
 * derived at compile time from the AlbumDetail one.
 */
#include "subsonic/records_json.h"

#include <algorithm>
#include <utility>

#include "subsonic/album_reply.h"
#include "subsonic/record_io.h"
#include "util/json_writer.h"

namespace halvo::subsonic {
namespace io {
namespace {

// The order of entries is part of the format: it sets the order of the written keys and the place
// of each value when a record comes as an array. Moving an entry changes both. Where two names are
// given, the first is the one written and the second is accepted only when reading.
constexpr RecordLayout<Song, 20> kSong{"struct Song",
                                       {field<&Song::id>("id"),
                                        field<&Song::title>("title"),
                                        field<&Song::album>("album"),
                                        field<&Song::album_id>("album_id", "albumId"),
                                        field<&Song::artist>("artist"),
                                        field<&Song::artist_id>("artist_id", "artistId"),
                                        field<&Song::track>("track"),
                                        field<&Song::year>("year"),
                                        field<&Song::genre>("genre"),
                                        field<&Song::size>("size"),
                                        field<&Song::content_type>("content_type", "contentType"),
                                        field<&Song::suffix>("suffix"),
                                        field<&Song::duration>("duration"),
                                        field<&Song::bit_rate>("bit_rate", "bitRate"),
                                        field<&Song::path>("path"),
                                        field<&Song::cover_art>("cover_art", "coverArt"),
                                        field<&Song::user_rating>("user_rating", "userRating"),
                                        field<&Song::disc_number>("disc_number", "discNumber"),
                                        field<&Song::play_count>("play_count", "playCount"),
                                        field<&Song::created>("created")}};

constexpr RecordLayout<Album, 11> kAlbum{
    "struct Album",
    {field<&Album::id>("id"), field<&Album::name>("name"), field<&Album::artist>("artist"),
     field<&Album::artist_id>("artist_id", "artistId"),
     field<&Album::cover_art>("cover_art", "coverArt"),
     field<&Album::song_count>("song_count", "songCount"), field<&Album::duration>("duration"),
     field<&Album::year>("year"), field<&Album::genre>("genre"), field<&Album::created>("created"),
     field<&Album::user_rating>("user_rating", "userRating")}};

// The outline reader further down derives its own table from this one and picks out "song" by
// position, counting from id at 0 to song at 9. An entry put in before "song" therefore means
// changing kAlbumSongsField as well.
constexpr RecordLayout<AlbumDetail, 11> kAlbumDetail{
    "struct AlbumDetail",
    {field<&AlbumDetail::id>("id"), field<&AlbumDetail::name>("name"),
     field<&AlbumDetail::artist>("artist"), field<&AlbumDetail::artist_id>("artist_id", "artistId"),
     field<&AlbumDetail::cover_art>("cover_art", "coverArt"),
     field<&AlbumDetail::song_count>("song_count", "songCount"),
     field<&AlbumDetail::duration>("duration"), field<&AlbumDetail::year>("year"),
     field<&AlbumDetail::genre>("genre"), field<&AlbumDetail::song>("song"),
     field<&AlbumDetail::user_rating>("user_rating", "userRating")}};

constexpr RecordLayout<Artist, 5> kArtist{
    "struct Artist",
    {field<&Artist::id>("id"), field<&Artist::name>("name"),
     field<&Artist::album_count>("album_count", "albumCount"),
     field<&Artist::cover_art>("cover_art", "coverArt"),
     field<&Artist::artist_image_url>("artist_image_url", "artistImageUrl")}};

constexpr RecordLayout<ArtistIndex, 2> kArtistIndex{
    "struct ArtistIndex",
    {field<&ArtistIndex::name>("name"), field<&ArtistIndex::artist>("artist")}};

constexpr RecordLayout<ArtistsContainer, 1> kArtistsContainer{
    "struct ArtistsContainer", {field<&ArtistsContainer::index>("index")}};

constexpr RecordLayout<ArtistDetail, 5> kArtistDetail{
    "struct ArtistDetail",
    {field<&ArtistDetail::id>("id"), field<&ArtistDetail::name>("name"),
     field<&ArtistDetail::album_count>("album_count", "albumCount"),
     field<&ArtistDetail::cover_art>("cover_art", "coverArt"),
     field<&ArtistDetail::album>("album")}};

constexpr RecordLayout<AlbumListContainer, 1> kAlbumListContainer{
    "struct AlbumListContainer", {field<&AlbumListContainer::album>("album")}};

// The two counts carry default callbacks that set them to 0, so a genre can be read without them;
// "value" has no such callback.
constexpr RecordLayout<Genre, 3> kGenre{
    "struct Genre",
    {field<&Genre::value>("value"),
     field_with_default<&Genre::song_count>("song_count", "songCount",
                                            [](Genre& g) { g.song_count = 0; }),
     field_with_default<&Genre::album_count>("album_count", "albumCount",
                                             [](Genre& g) { g.album_count = 0; })}};

constexpr RecordLayout<GenresContainer, 1> kGenresContainer{
    "struct GenresContainer", {field<&GenresContainer::genre>("genre")}};

constexpr RecordLayout<SongsByGenreContainer, 1> kSongsByGenreContainer{
    "struct SongsByGenreContainer", {field<&SongsByGenreContainer::song>("song")}};

constexpr RecordLayout<SearchResult, 3> kSearchResult{
    "struct SearchResult",
    {field<&SearchResult::artist>("artist"), field<&SearchResult::album>("album"),
     field<&SearchResult::song>("song")}};

// The member is public_ because `public` is a C++ keyword, while the JSON key stays "public". The
// defaults differ in kind: a missing "public" stays unset, but a missing "color" becomes the text
// "default", so that a reader of the record cannot tell it from one the server sent.
constexpr RecordLayout<PlaylistSummary, 8> kPlaylistSummary{
    "struct PlaylistSummary",
    {field<&PlaylistSummary::id>("id"), field<&PlaylistSummary::name>("name"),
     field<&PlaylistSummary::song_count>("song_count", "songCount"),
     field<&PlaylistSummary::duration>("duration"), field<&PlaylistSummary::created>("created"),
     field<&PlaylistSummary::owner>("owner"),
     field_with_default<&PlaylistSummary::public_>(
         "public", {}, [](PlaylistSummary& p) { p.public_ = std::nullopt; }),
     field_with_default<&PlaylistSummary::color>(
         "color", {}, [](PlaylistSummary& p) { p.color = std::string("default"); })}};

// Unlike the summary, this record has no colour and gives "public" no default callback of its own;
// it adds the playlist's songs under "entry".
constexpr RecordLayout<PlaylistDetail, 8> kPlaylistDetail{
    "struct PlaylistDetail",
    {field<&PlaylistDetail::id>("id"), field<&PlaylistDetail::name>("name"),
     field<&PlaylistDetail::song_count>("song_count", "songCount"),
     field<&PlaylistDetail::duration>("duration"), field<&PlaylistDetail::created>("created"),
     field<&PlaylistDetail::owner>("owner"), field<&PlaylistDetail::public_>("public"),
     field<&PlaylistDetail::entry>("entry")}};

// The server sends its playlist list as an array, or as one playlist standing alone. The array
// is tried first; when neither shape reads, the message is the fixed one below, and the two
// attempts' own messages are dropped. Broken JSON fails as such.
void read_one_or_many(Reader& r, PlaylistsListContainer& c) {
  // Null is taken as an empty list before either shape is tried, since otherwise it would have to
  // pass as an array or a playlist.
  if (r.peek() == Kind::Null) {
    r.read_null();
    c.playlist.clear();
    return;
  }
  // The array attempt may stop anywhere inside the value, so the start is noted first. With
  // [{...}, 5] the reader has already passed one playlist when it fails on 5, and the next attempt
  // must begin at the bracket again.
  Reader::Mark start = r.mark();
  try {
    c.playlist = Io<std::vector<PlaylistSummary>>::read(r);
    return;
  } catch (const json::ReadError& e) {
    // Only a mismatch of shape leads to the second attempt. Malformed text would be just as
    // malformed when read as a single playlist, and its own message must reach the caller.
    if (e.syntax) throw;
  }
  r.reset(start);
  try {
    // A lone playlist becomes a list of one. A record may also come as an array of its values, so
    // an array whose first element is a plain string fails as a list above and can still be read
    // here as one playlist.
    c.playlist = {Io<PlaylistSummary>::read(r)};
    return;
  } catch (const json::ReadError& e) {
    if (e.syntax) throw;
  }
  // Both attempts may have given up early on a wrong kind. Going over the whole value once more
  // lets broken JSON further inside it raise its own error first, and leaves the reader behind the
  // value when the fixed message is raised.
  r.reset(start);
  r.skip_value();
  r.fail("data did not match any variant of untagged enum OneOrMany");
}

// Spelled out by hand because reading and writing are not symmetric: either shape is read, but an
// array is what is written, even for one playlist. The two flags say that the key is not required
// and that it has a default, which is the empty list set by the last callback.
constexpr RecordLayout<PlaylistsListContainer, 1> kPlaylistsListContainer{
    "struct PlaylistsListContainer",
    {FieldLayout<PlaylistsListContainer>{"playlist",
                                         {},
                                         false,
                                         true,
                                         read_one_or_many,
                                         [](std::string& out, const PlaylistsListContainer& c) {
                                           Io<std::vector<PlaylistSummary>>::write(out, c.playlist);
                                         },
                                         [](PlaylistsListContainer& c) { c.playlist.clear(); }}}};

}  // namespace

// Joins a record type to its table by specialising the three templates for it, so a new record
// needs a table and one use of this macro. The uses must stand in namespace io, outside the
// unnamed namespace, because they specialise templates that belong to io.
#define HALVO_RECORD_IO(Type, layout)                             \
  template <>                                                     \
  Type read_record<Type>(Reader & r) {                            \
    return read_with(r, layout);                                  \
  }                                                               \
  template <>                                                     \
  void write_record<Type>(std::string & out, const Type& value) { \
    write_with(out, value, layout);                               \
  }                                                               \
  template <>                                                     \
  std::string_view record_name<Type>() {                          \
    return layout.name;                                           \
  }

// Song comes ahead of the other records because skim_songs, just below, already reads songs
// through Io<Song>.
HALVO_RECORD_IO(Song, kSong)

namespace {

// An album detail read as the walks read it: every field as in kAlbumDetail, but the songs only
// checked and counted, and the place of their list noted.
constexpr std::size_t kAlbumSongsField = 9;
// Stops the build if the table is reordered without the index; otherwise another field would be
// skimmed as songs, and the real song list would be read in full.
static_assert(kAlbumDetail.fields[kAlbumSongsField].key == "song");

// Null and an empty array have different results: null leaves has_songs as it was, while [] sets
// it and leaves the count unchanged. Each song is still read as a complete record and then
// dropped, so an album with a bad song fails here as it would in a full read, without its songs
// being held in memory together.
void skim_songs(Reader& r, AlbumOutline& outline) {
  if (r.peek() == Kind::Null) {
    r.read_null();
    return;
  }
  if (r.peek() != Kind::Array) type_error(r, "a sequence");
  outline.has_songs = true;
  // Taken before begin_array, so a later reset to this mark lands on the opening bracket and the
  // list can be read from its start.
  outline.songs_at = r.mark();
  r.begin_array();
  while (r.next_element()) {
    (void)Io<Song>::read(r);
    ++outline.song_count;
  }
}

// The field index is a template argument because a table entry holds a plain function pointer,
// which has no room for captured state. Each index yields its own function, which hands the read
// to the AlbumDetail entry with the album inside the outline as its target.
template <std::size_t I>
void read_album_field(Reader& r, AlbumOutline& outline) {
  kAlbumDetail.fields[I].read(r, outline.album);
}

// Key, alternative key and flags are copied, so an outline accepts and requires the same keys as a
// full album; just the read function is replaced. The last two slots, for writing and for the
// default, are null, since an outline is read and not written.
template <std::size_t I>
constexpr FieldLayout<AlbumOutline> outline_field() {
  const auto& f = kAlbumDetail.fields[I];
  return {f.key,
          f.alt,
          f.required,
          f.has_default,
          I == kAlbumSongsField ? &skim_songs : &read_album_field<I>,
          nullptr,
          nullptr};
}

// Unpacks the indexes 0 to 10 into eleven entries in the same order, which keeps the array form of
// an album readable too. The name is taken over as well, so an outline goes by "struct
// AlbumDetail" like the full record.
template <std::size_t... I>
constexpr RecordLayout<AlbumOutline, sizeof...(I)> outline_layout(std::index_sequence<I...>) {
  return {kAlbumDetail.name, {outline_field<I>()...}};
}

// The size comes from kAlbumDetail, so a field added there turns up in the outline without a
// change here.
constexpr auto kAlbumOutline =
    outline_layout(std::make_index_sequence<kAlbumDetail.fields.size()>());

}  // namespace

// Written out instead of using the macro, which would also define write_record over a table whose
// write slots are null.
template <>
AlbumOutline read_record<AlbumOutline>(Reader& r) {
  return read_with(r, kAlbumOutline);
}
HALVO_RECORD_IO(Album, kAlbum)
HALVO_RECORD_IO(AlbumDetail, kAlbumDetail)
HALVO_RECORD_IO(Artist, kArtist)
HALVO_RECORD_IO(ArtistIndex, kArtistIndex)
HALVO_RECORD_IO(ArtistsContainer, kArtistsContainer)
HALVO_RECORD_IO(ArtistDetail, kArtistDetail)
HALVO_RECORD_IO(AlbumListContainer, kAlbumListContainer)
HALVO_RECORD_IO(Genre, kGenre)
HALVO_RECORD_IO(GenresContainer, kGenresContainer)
HALVO_RECORD_IO(SongsByGenreContainer, kSongsByGenreContainer)
HALVO_RECORD_IO(SearchResult, kSearchResult)
HALVO_RECORD_IO(PlaylistSummary, kPlaylistSummary)
HALVO_RECORD_IO(PlaylistDetail, kPlaylistDetail)
HALVO_RECORD_IO(PlaylistsListContainer, kPlaylistsListContainer)

#undef HALVO_RECORD_IO

}  // namespace io

namespace {

// An already parsed argument goes back to text with its keys in ascending byte order, so the
// one reader serves both sources and reports the same first failure for the same argument. The
// walk keeps its own stack: however deep the value, the reader is the one to refuse it.
void dump_sorted(const nlohmann::ordered_json& value, std::string& out) {
  using Json = nlohmann::ordered_json;
  // One object or array that has been opened but not yet closed. The items are pointers into the
  // argument, not copies, so the argument must stay unchanged and alive during the walk.
  struct Level {
    std::vector<std::pair<const std::string*, const Json*>> items;  // no key in an array
    std::size_t next = 0;
    char close;
  };
  std::vector<Level> open;
  // Writes a scalar at once, but for an object or array writes just the opening bracket and pushes
  // a level; its contents follow from the loop below. That is what keeps the call depth constant
  // for nested values.
  const auto enter = [&](const Json& v) {
    if (v.is_object()) {
      Level level{{}, 0, '}'};
      level.items.reserve(v.size());
      // Goes over the stored object_t itself, so the addresses kept in the level are those of the
      // argument's own keys and values and outlive this loop.
      for (const auto& item : v.get_ref<const Json::object_t&>()) {
        level.items.emplace_back(&item.first, &item.second);
      }
      // std::string compares its characters as unsigned bytes, so capitals sort before the
      // underscore and small letters: title, album_id, albumId, album come out as album, albumId,
      // album_id, title.
      std::sort(level.items.begin(), level.items.end(),
                [](const auto& a, const auto& b) { return *a.first < *b.first; });
      out.push_back('{');
      open.push_back(std::move(level));
    } else if (v.is_array()) {
      Level level{{}, 0, ']'};
      level.items.reserve(v.size());
      for (const auto& element : v) level.items.emplace_back(nullptr, &element);
      out.push_back('[');
      open.push_back(std::move(level));
    } else {
      out += util::dump_json(v);
    }
  };
  enter(value);
  while (!open.empty()) {
    Level& level = open.back();
    // An empty object or array gets here on its first turn and closes directly, giving {} or [].
    if (level.next == level.items.size()) {
      out.push_back(level.close);
      open.pop_back();
      continue;
    }
    // The pair is copied and the position moved on before anything is entered, because entering a
    // child can reallocate the stack that holds this level.
    const auto [key, item] = level.items[level.next++];
    // The position has already moved past the current item, so 1 means the first. For [1,2] the
    // loop writes 1 with next at 1, then a comma and 2 with next at 2, and then the closing
    // bracket.
    if (level.next > 1) out.push_back(',');
    if (key != nullptr) {
      util::append_json_string(out, *key);
      out.push_back(':');
    }
    enter(*item);  // may move `level`: not used past this point
  }
}

// Shares parse_json's checks, so nesting, integer ranges and key rules are judged in one place for
// arguments and replies alike, at the price of writing the argument out once.
template <class T>
Result<T> from_value(const nlohmann::ordered_json& value) {
  std::string text;
  dump_sorted(value, text);
  return parse_json<T>(text);
}

template <class T>
std::string write_one(const T& value) {
  std::string out;
  io::Io<T>::write(out, value);
  return out;
}

}  // namespace

template <class T>
Result<T> parse_json(std::string_view text) {
  // The exception ends here for callers, who see a Result. Only ReadError is caught; anything
  // else, such as a failed allocation, passes through.
  try {
    json::Reader reader(text);
    T value = io::Io<T>::read(reader);
    // Without this, text that follows a complete value, as in {...} x, would be accepted and
    // ignored.
    reader.expect_end();
    return value;
  } catch (const json::ReadError& e) {
    return fail(e.message);
  }
}

// The template's body is in this source file, so other sources can link only to the types
// instantiated here. A type that is missing from the list compiles for its caller and fails at
// link time. AlbumOutline is not among them; it has just the read_record specialisation above.
template Result<Song> parse_json<Song>(std::string_view);
template Result<Album> parse_json<Album>(std::string_view);
template Result<AlbumDetail> parse_json<AlbumDetail>(std::string_view);
template Result<Artist> parse_json<Artist>(std::string_view);
template Result<ArtistIndex> parse_json<ArtistIndex>(std::string_view);
template Result<ArtistsContainer> parse_json<ArtistsContainer>(std::string_view);
template Result<ArtistDetail> parse_json<ArtistDetail>(std::string_view);
template Result<AlbumListContainer> parse_json<AlbumListContainer>(std::string_view);
template Result<Genre> parse_json<Genre>(std::string_view);
template Result<GenresContainer> parse_json<GenresContainer>(std::string_view);
template Result<SongsByGenreContainer> parse_json<SongsByGenreContainer>(std::string_view);
template Result<SearchResult> parse_json<SearchResult>(std::string_view);
template Result<PlaylistSummary> parse_json<PlaylistSummary>(std::string_view);
template Result<PlaylistDetail> parse_json<PlaylistDetail>(std::string_view);
template Result<PlaylistsListContainer> parse_json<PlaylistsListContainer>(std::string_view);
template Result<std::vector<Song>> parse_json<std::vector<Song>>(std::string_view);
template Result<std::vector<Album>> parse_json<std::vector<Album>>(std::string_view);
template Result<std::vector<Artist>> parse_json<std::vector<Artist>>(std::string_view);
template Result<std::vector<Genre>> parse_json<std::vector<Genre>>(std::string_view);
template Result<std::vector<PlaylistSummary>> parse_json<std::vector<PlaylistSummary>>(
    std::string_view);

// Defines one serialize overload per type on top of write_one. The list is shorter than that of
// the readers: PlaylistDetail and the payload containers are read but have no serialize.
#define HALVO_WRITERS(Type) \
  std::string serialize(const Type& value) { return write_one(value); }

HALVO_WRITERS(Song)
HALVO_WRITERS(Album)
HALVO_WRITERS(AlbumDetail)
HALVO_WRITERS(Artist)
HALVO_WRITERS(ArtistDetail)
HALVO_WRITERS(Genre)
HALVO_WRITERS(PlaylistSummary)
HALVO_WRITERS(SearchResult)
HALVO_WRITERS(std::vector<Song>)
HALVO_WRITERS(std::vector<Album>)
HALVO_WRITERS(std::vector<Artist>)
HALVO_WRITERS(std::vector<Genre>)
HALVO_WRITERS(std::vector<PlaylistSummary>)

#undef HALVO_WRITERS

Result<Song> deserialize_song(const nlohmann::ordered_json& v) { return from_value<Song>(v); }
// The list is read as a single value, so one bad song fails the whole call and none of the others
// are returned.
Result<std::vector<Song>> deserialize_songs(const nlohmann::ordered_json& v) {
  return from_value<std::vector<Song>>(v);
}
Result<Album> deserialize_album(const nlohmann::ordered_json& v) { return from_value<Album>(v); }
Result<AlbumDetail> deserialize_album_detail(const nlohmann::ordered_json& v) {
  return from_value<AlbumDetail>(v);
}
Result<Artist> deserialize_artist(const nlohmann::ordered_json& v) { return from_value<Artist>(v); }
Result<ArtistDetail> deserialize_artist_detail(const nlohmann::ordered_json& v) {
  return from_value<ArtistDetail>(v);
}
Result<Genre> deserialize_genre(const nlohmann::ordered_json& v) { return from_value<Genre>(v); }
Result<PlaylistSummary> deserialize_playlist_summary(const nlohmann::ordered_json& v) {
  return from_value<PlaylistSummary>(v);
}
Result<PlaylistDetail> deserialize_playlist_detail(const nlohmann::ordered_json& v) {
  return from_value<PlaylistDetail>(v);
}
Result<SearchResult> deserialize_search_result(const nlohmann::ordered_json& v) {
  return from_value<SearchResult>(v);
}

}  // namespace halvo::subsonic
