/*
 * Serves one player object on D-Bus from a dedicated thread and keeps the state that the desktop
 * reads. create starts the thread and waits until connect has registered both interfaces and
 * obtained a name. After that the setters change the state under mu and emit signals, while the
 * bus thread answers property reads and passes method calls and volume writes to the handler
 * through deliver. The handler and the position source are copied under mu but called without it.
 * Teardown ends the loop first, then closes the connection on the bus thread.
 */
#include "platform/mpris.h"

#include <fmt/core.h>
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/app_identity.h"

namespace halvo::platform {
namespace {

constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
constexpr const char* kNamePrefix = "org.mpris.MediaPlayer2.";
// Bounds each RequestName call. With two names to try, create can spend up to 10 seconds on them.
constexpr int kBusCallTimeoutMs = 5000;
// Replies of the bus's RequestName.
constexpr guint32 kNamePrimaryOwner = 1;
constexpr guint32 kNameAlreadyOwner = 4;
// A flag of the request, not a reply, although its value equals the one above. With it the bus
// answers at once that a name is taken instead of queueing this player for it.
constexpr guint32 kNameFlagDoNotQueue = 4;

// GDBus checks incoming calls against this text, so its names and types must stay in step with
// event_for_method, on_method_call and property_locked. A property declared here but unknown to
// property_locked would read as an error. Position is marked as sending no change signal, which is
// why jumps are announced through Seeked.
constexpr const char* kIntrospection = R"XML(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" name="Offset" type="x"/></method>
    <method name="SetPosition">
      <arg direction="in" name="TrackId" type="o"/>
      <arg direction="in" name="Position" type="x"/>
    </method>
    <method name="OpenUri"><arg direction="in" name="Uri" type="s"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="readwrite"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="readwrite"/>
    <property name="Position" type="x" access="read">
      <annotation name="org.freedesktop.DBus.Property.EmitsChangedSignal" value="false"/>
    </property>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read">
      <annotation name="org.freedesktop.DBus.Property.EmitsChangedSignal" value="const"/>
    </property>
  </interface>
</node>)XML";

// Takes ownership of the error and frees it. The caller's pointer must be set to null before it
// goes to another GLib call, as the name loop in connect does.
std::string take_message(GError* error) {
  if (error == nullptr) return "unknown error";
  std::string text = error->message != nullptr ? error->message : "unknown error";
  g_error_free(error);
  return text;
}

// GVariant strings must be valid UTF-8; a track's texts come from the server.
GVariant* utf8_variant(const std::string& text) {
  // With an explicit length the check also rejects a NUL byte inside the text, so c_str() below
  // never cuts a string short.
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return g_variant_new_string(text.c_str());
  }
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  GVariant* value = g_variant_new_string(valid);
  g_free(valid);
  return value;
}

// These words are the values MPRIS defines for PlaybackStatus. Stopped leaves the switch instead
// of returning, so the function has an answer after it for every value.
const char* status_text(PlaybackStatus status) {
  switch (status) {
    case PlaybackStatus::Playing:
      return "Playing";
    case PlaybackStatus::Paused:
      return "Paused";
    case PlaybackStatus::Stopped:
      break;
  }
  return "Stopped";
}

// The methods without arguments; Seek and SetPosition carry theirs.
std::optional<MediaEvent> event_for_method(std::string_view method) {
  // OpenUri is listed although it has an argument: its address is dropped and the handler gets
  // only the event. Seek and SetPosition must stay out of this table, or on_method_call would
  // deliver them without their values.
  static constexpr std::pair<std::string_view, MediaEvent> kMethods[] = {
      {"Play", MediaEvent::Play},         {"Pause", MediaEvent::Pause},
      {"PlayPause", MediaEvent::Toggle},  {"Next", MediaEvent::Next},
      {"Previous", MediaEvent::Previous}, {"Stop", MediaEvent::Stop},
      {"OpenUri", MediaEvent::OpenUri},   {"Raise", MediaEvent::Raise},
      {"Quit", MediaEvent::Quit},
  };
  for (const auto& [name, event] : kMethods) {
    if (name == method) return event;
  }
  return std::nullopt;
}

}  // namespace

// The bus thread and the GDBus callbacks hold plain pointers to this object, so it must outlive
// the thread and the registrations.
struct MediaControls::Impl {
  // Set before the thread starts and only read afterwards, so it needs no lock.
  std::string identity;
  // Written by connect before create's future becomes ready and not changed later, which lets
  // bus_name() return a reference without locking.
  std::string owned_name;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;

  // Everything below is shared between the bus thread and the callers of the setters.
  std::mutex mu;
  // Null until connect has opened the bus and again after disconnect. The code that emits signals
  // tests it under mu and reports closed controls.
  GDBusConnection* connection = nullptr;
  // This and registrations are touched only by connect and disconnect, both on the bus thread, and
  // therefore without mu.
  GDBusNodeInfo* node_info = nullptr;
  std::vector<guint> registrations;
  Handler handler;
  PositionSource position_source;
  bool attached = false;
  std::optional<NowPlaying> now;
  // Rises with set_metadata and clear_metadata but not with set_cover. It is the last part of the
  // track id, so the first record is track 1.
  std::uint64_t track_serial = 0;
  PlaybackStatus status = PlaybackStatus::Stopped;
  // In microseconds: the last value the source gave or seeked announced. It answers a Position
  // read when the source has nothing to tell.
  std::int64_t last_position = 0;
  double volume = 1.0;

  Impl() {
    context = g_main_context_new();
    loop = g_main_loop_new(context, FALSE);
  }

  // Must not run on the bus thread, which would then join itself; ~MediaControls prevents that. It
  // also runs when create fails, where the loop never started and the join only waits for the
  // thread to finish disconnecting.
  ~Impl() {
    if (thread.joinable()) {
      // Quitting through the loop's own context: a quit that came before the loop started
      // running would otherwise be lost.
      GSource* source = g_idle_source_new();
      g_source_set_callback(
          source,
          [](gpointer data) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
          },
          loop, nullptr);
      g_source_attach(source, context);
      g_source_unref(source);
      // The join has to come before the two unrefs below, because the thread uses the context
      // until its last statement.
      thread.join();
    }
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }

  // Runs on the bus thread with `context` as its thread-default context, so that method calls
  // and property reads are dispatched there.
  Status connect(const std::string& bus_name, const std::string& bus_address) {
    GError* error = nullptr;
    gchar* address = bus_address.empty()
                         ? g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error)
                         : g_strdup(bus_address.c_str());
    if (address == nullptr) {
      return fail(fmt::format("Media controls unavailable: {}", take_message(error)));
    }
    // A connection of our own rather than the process-wide one: the shared one ends the process
    // when the bus goes away, and the window may use it too.
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (conn == nullptr) {
      return fail(fmt::format("Media controls unavailable: {}", take_message(error)));
    }
    {
      // Stored before the remaining steps so that disconnect can close it if one of them fails.
      // Using conn without the lock afterwards is sound because only disconnect, on this same
      // thread, gives the connection up.
      std::lock_guard lock(mu);
      connection = conn;
    }

    node_info = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    if (node_info == nullptr) {
      return fail(fmt::format("Media controls unavailable: {}", take_message(error)));
    }
    static const GDBusInterfaceVTable vtable = {
        &Impl::on_method_call, &Impl::on_get_property, &Impl::on_set_property, {}};
    // Both interfaces live on one object and share the callbacks. They are registered before a
    // name is requested, so a program that sees the name appear finds the object in place. Calls
    // that arrive before the loop runs wait in the context.
    for (const char* name : {kRootInterface, kPlayerInterface}) {
      GDBusInterfaceInfo* info = g_dbus_node_info_lookup_interface(node_info, name);
      guint id = g_dbus_connection_register_object(conn, kObjectPath, info, &vtable, this, nullptr,
                                                   &error);
      if (id == 0) {
        return fail(fmt::format("Media controls unavailable: {}", take_message(error)));
      }
      registrations.push_back(id);
    }

    // With bus_name "halvo" in process 4321 these are "org.mpris.MediaPlayer2.halvo" and
    // "org.mpris.MediaPlayer2.halvo.instance4321". The word before the number is needed because an
    // element of a bus name may not begin with a digit.
    const std::string names[] = {
        kNamePrefix + bus_name,
        fmt::format("{}{}.instance{}", kNamePrefix, bus_name, static_cast<long>(getpid())),
    };
    // Remains when the bus answered but gave neither name. A call that fails outright puts its own
    // message here.
    std::string last_error = "name taken";
    for (const auto& name : names) {
      GVariant* reply = g_dbus_connection_call_sync(
          conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", name.c_str(), kNameFlagDoNotQueue),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, nullptr, &error);
      if (reply == nullptr) {
        last_error = take_message(error);
        error = nullptr;
        continue;
      }
      guint32 answer = 0;
      g_variant_get(reply, "(u)", &answer);
      g_variant_unref(reply);
      if (answer == kNamePrimaryOwner || answer == kNameAlreadyOwner) {
        owned_name = name;
        return {};
      }
    }
    return fail(fmt::format("Media controls unavailable: {}", last_error));
  }

  // On the bus thread, after the loop has ended (or when connecting failed).
  void disconnect() {
    GDBusConnection* conn = nullptr;
    {
      // A setter emits while holding mu, so waiting for the lock here lets a signal in progress
      // finish before the connection goes. Later setters find null. The blocking close below then
      // runs without the lock.
      std::lock_guard lock(mu);
      conn = connection;
      connection = nullptr;
    }
    if (conn != nullptr) {
      for (guint id : registrations) g_dbus_connection_unregister_object(conn, id);
      g_dbus_connection_close_sync(conn, nullptr, nullptr);
      g_object_unref(conn);
    }
    registrations.clear();
    if (node_info != nullptr) g_dbus_node_info_unref(node_info);
    node_info = nullptr;
    // Drop what the closed connection still queued on our context.
    while (g_main_context_iteration(context, FALSE)) {
    }
  }

  // Calling a copy without mu lets the handler use the setters, which lock mu themselves; the
  // mutex is not recursive. The copy also stays alive if the handler destroys the controls while
  // it runs. Before attach the copy is empty and the request is dropped.
  void deliver(const MediaRequest& request) {
    Handler copy;
    {
      std::lock_guard lock(mu);
      copy = handler;
    }
    if (copy) copy(request);
  }

  // Needs mu held. Serial 3 gives "/org/halvo/track/3", which must remain a valid D-Bus object
  // path because the metadata sends it as one.
  std::string track_id_locked() const { return fmt::format("/org/halvo/track/{}", track_serial); }

  // The position asked of the player, without `mu` held: the source may take the player's own
  // lock (without waiting), and nothing here may hold both.
  std::int64_t read_position() {
    PositionSource source;
    {
      std::lock_guard lock(mu);
      source = position_source;
    }
    std::optional<std::int64_t> read = source ? source() : std::nullopt;
    std::lock_guard lock(mu);
    if (read) last_position = *read;
    return last_position;
  }

  // SetPosition for the record shown, within the track: the position to go to. A request for
  // another record (one that was replaced meanwhile), before the start or past the end is
  // ignored, as the interface asks.
  std::optional<std::int64_t> settable_position(std::string_view track_id, std::int64_t micros) {
    std::lock_guard lock(mu);
    if (!now || track_id != track_id_locked() || micros < 0) return std::nullopt;
    // For a track of 200 seconds, 200000000 is accepted as the very end and 200000001 is refused.
    // With no duration, or one of zero, only the lower bound applies.
    if (now->duration && now->duration->count() > 0 &&
        micros > now->duration->count() * std::int64_t{1'000'000}) {
      return std::nullopt;
    }
    return micros;
  }

  // Needs mu held. Without a record the dictionary is empty rather than null, which is how
  // clear_metadata reaches the desktop. The result is a floating reference that the enclosing
  // variant or the reply takes over.
  GVariant* metadata_locked() const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    if (now) {
      const std::string track_id = track_id_locked();
      g_variant_builder_add(&builder, "{sv}", "mpris:trackid",
                            g_variant_new_object_path(track_id.c_str()));
      g_variant_builder_add(&builder, "{sv}", "xesam:title", utf8_variant(now->title));
      g_variant_builder_add(&builder, "{sv}", "xesam:album", utf8_variant(now->album));
      // MPRIS defines xesam:artist as a list of strings, so the single artist text is sent as an
      // array of one element.
      GVariantBuilder artists;
      g_variant_builder_init(&artists, G_VARIANT_TYPE("as"));
      g_variant_builder_add_value(&artists, utf8_variant(now->artist));
      g_variant_builder_add(&builder, "{sv}", "xesam:artist", g_variant_builder_end(&artists));
      if (now->cover_url) {
        g_variant_builder_add(&builder, "{sv}", "mpris:artUrl", utf8_variant(*now->cover_url));
      }
      // A length that is not positive is not a length; one beyond the microsecond range is
      // capped rather than wrapped.
      if (now->duration && now->duration->count() > 0) {
        // The division rounds down to 9223372036854 seconds. Multiplied back, that is
        // 9223372036854000000, still within the signed 64-bit range.
        constexpr std::int64_t kMaxSeconds = std::numeric_limits<gint64>::max() / 1'000'000;
        std::int64_t seconds = std::min<std::int64_t>(now->duration->count(), kMaxSeconds);
        g_variant_builder_add(&builder, "{sv}", "mpris:length",
                              g_variant_new_int64(seconds * 1'000'000));
      }
    }
    return g_variant_builder_end(&builder);
  }

  // Needs mu held. Null means that the property is unknown. Any interface other than the root one
  // is taken to be the player's, which holds because connect registers just these two.
  GVariant* property_locked(std::string_view iface, std::string_view name) const {
    if (iface == kRootInterface) {
      if (name == "CanQuit" || name == "CanRaise" || name == "HasTrackList") {
        // These tell the desktop not to offer quitting or raising; a Quit or Raise call that comes
        // anyway is still delivered as an event.
        return g_variant_new_boolean(FALSE);
      }
      if (name == "Identity") return utf8_variant(identity);
      // The installed desktop entry, "halvo.desktop", through which the desktop finds the icon.
      if (name == "DesktopEntry") return utf8_variant(std::string(kPackageName));
      if (name == "SupportedUriSchemes" || name == "SupportedMimeTypes") {
        return g_variant_new_strv(nullptr, 0);
      }
      return nullptr;
    }
    if (name == "PlaybackStatus") return g_variant_new_string(status_text(status));
    if (name == "Metadata") return metadata_locked();
    if (name == "Position") return g_variant_new_int64(last_position);
    if (name == "Volume") return g_variant_new_double(volume);
    // Only the normal rate is played.
    if (name == "Rate" || name == "MinimumRate" || name == "MaximumRate") {
      return g_variant_new_double(1.0);
    }
    // The introspection declares this one constant, so it is true from the start and does not
    // follow attached as the five below do.
    if (name == "CanControl") return g_variant_new_boolean(TRUE);
    if (name == "CanGoNext" || name == "CanGoPrevious" || name == "CanPlay" || name == "CanPause" ||
        name == "CanSeek") {
      return g_variant_new_boolean(attached ? TRUE : FALSE);
    }
    return nullptr;
  }

  // Called with `mu` held so that the signals leave in the order of the changes.
  Status emit_changed_locked(std::initializer_list<const char*> names) {
    // The setters assign their state before calling this, so a failure means that the signal was
    // not sent, not that the change was undone. Later property reads still see the new value.
    if (connection == nullptr) return fail("Media controls are closed");
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    // Each name must be one that property_locked knows for the player interface, since a null
    // value cannot be put into the dictionary.
    for (const char* name : names) {
      g_variant_builder_add(&changed, "{sv}", name, property_locked(kPlayerInterface, name));
    }
    GError* error = nullptr;
    // The null destination sends the signal to every listener. The null in the arguments stands
    // for an empty list of invalidated properties, as the new values travel in the signal itself.
    gboolean sent = g_dbus_connection_emit_signal(
        connection, nullptr, kObjectPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
        g_variant_new("(sa{sv}as)", kPlayerInterface, &changed, nullptr), &error);
    if (!sent) return fail(fmt::format("Media controls error: {}", take_message(error)));
    return {};
  }

  // GDBus has checked the arguments against the introspection before this runs.
  static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer user_data) {
    auto* self = static_cast<Impl*>(user_data);
    const std::string_view name = method;
    if (auto event = event_for_method(name)) {
      self->deliver({*event});
    } else if (name == "Seek") {
      gint64 offset = 0;
      g_variant_get(parameters, "(x)", &offset);
      self->deliver({MediaEvent::Seek, offset});
    } else if (name == "SetPosition") {
      const gchar* track_id = nullptr;
      gint64 position = 0;
      // "&o" borrows the text from parameters, so track_id is not freed and must not be kept
      // beyond this call.
      g_variant_get(parameters, "(&ox)", &track_id, &position);
      if (auto to = self->settable_position(track_id, position)) {
        self->deliver({MediaEvent::SetPosition, *to});
      }
    }
    // Every method gets an empty reply, including a SetPosition that was ignored and a call made
    // before attach. It is sent after deliver returns, so a handler that blocks also keeps the
    // caller waiting.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar* iface,
                                   const gchar* name, GError** error, gpointer user_data) {
    auto* self = static_cast<Impl*>(user_data);
    // Position is answered before the lock below is taken, because read_position locks mu itself
    // and has to call the source without it.
    if (std::string_view(iface) == kPlayerInterface && std::string_view(name) == "Position") {
      return g_variant_new_int64(self->read_position());
    }
    std::lock_guard lock(self->mu);
    GVariant* value = self->property_locked(iface, name);
    // GDBus expects an error to be set whenever this callback returns null.
    if (value == nullptr) {
      g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
    }
    return value;
  }

  // A volume written by the desktop shows at once (clamped to what the player plays) and goes
  // to the player; the rate can only be the normal one.
  static gboolean on_set_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar* name, GVariant* value, GError** error,
                                  gpointer user_data) {
    auto* self = static_cast<Impl*>(user_data);
    const std::string_view property = name;
    if (!g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE)) {
      g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "%s is a double", name);
      return FALSE;
    }
    const double level = g_variant_get_double(value);
    if (property == "Volume") {
      // NaN has to be refused before the clamp: its comparisons with both bounds are false, so
      // std::clamp would pass it through.
      if (std::isnan(level)) {
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "Volume is not a number");
        return FALSE;
      }
      // A written 1.5 becomes 1.0 and -0.2 becomes 0.0. The stored and the delivered level are
      // this same value.
      const double clamped = std::clamp(level, 0.0, 1.0);
      {
        std::lock_guard lock(self->mu);
        self->volume = clamped;
      }
      // Runs after the scope above has released mu, since deliver locks it again. The 0 only fills
      // the micros field, which SetVolume does not use.
      self->deliver({MediaEvent::SetVolume, 0, clamped});
      return TRUE;
    }
    // Rate is the only other property the introspection makes writable, so the value here is a
    // rate. Writing 1.0 succeeds and changes nothing.
    if (level != 1.0) {
      g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_NOT_SUPPORTED,
                  "Only the normal rate 1.0 is played");
      return FALSE;
    }
    return TRUE;
  }
};

std::optional<std::string> file_url(const std::filesystem::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (uri == nullptr) return std::nullopt;
  std::string out = uri;
  g_free(uri);
  return out;
}

MediaControls::MediaControls(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

MediaControls::~MediaControls() {
  // On any other thread this body does nothing, and destroying impl_ afterwards stops the loop and
  // joins the thread in ~Impl.
  if (impl_->thread.get_id() == std::this_thread::get_id()) {
    // The last owner let go inside an event handler, on the bus thread, which cannot wait for
    // itself: the loop ends when the handler returns, and the thread keeps what it still uses.
    g_main_loop_quit(impl_->loop);
    impl_->thread.detach();
    (void)impl_.release();
  }
}

Result<std::unique_ptr<MediaControls>> MediaControls::create(const std::string& display_name,
                                                             const std::string& bus_name,
                                                             const std::string& bus_address) {
  auto impl = std::make_unique<Impl>();
  impl->identity = display_name;
  std::promise<Status> ready;
  auto started = ready.get_future();
  // The thread gets a plain pointer, which stays valid because ~Impl joins the thread before the
  // object's memory goes.
  Impl* raw = impl.get();
  impl->thread = std::thread([raw, bus_name, bus_address, ready = std::move(ready)]() mutable {
    g_main_context_push_thread_default(raw->context);
    Status connected = raw->connect(bus_name, bus_address);
    // Read before the result is moved into the promise, because connected must not be consulted
    // after the move.
    const bool ok = connected.has_value();
    ready.set_value(std::move(connected));
    if (ok) g_main_loop_run(raw->loop);
    // Also runs after a failed connect, so it has to cope with a missing connection, a missing
    // interface description and a partial list of registrations.
    raw->disconnect();
    g_main_context_pop_thread_default(raw->context);
  });
  // Blocks until connect has finished on the bus thread. On failure impl goes out of scope at the
  // return, and its destructor joins the thread.
  Status connected = started.get();
  if (!connected) return std::unexpected(connected.error());
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<MediaControls>(new MediaControls(std::move(impl)));
}

Status MediaControls::attach(Handler handler, PositionSource position) {
  // Handler, source and flag change under one lock, so a property read cannot see the buttons
  // enabled while the handler is still missing.
  std::lock_guard lock(impl_->mu);
  impl_->handler = std::move(handler);
  impl_->position_source = std::move(position);
  impl_->attached = true;
  return impl_->emit_changed_locked(
      {"CanGoNext", "CanGoPrevious", "CanPlay", "CanPause", "CanSeek"});
}

Status MediaControls::set_metadata(const NowPlaying& now) {
  std::lock_guard lock(impl_->mu);
  impl_->now = now;
  // Raised under the same lock that replaces the record, so a reader never pairs the new title
  // with the old track id.
  ++impl_->track_serial;
  return impl_->emit_changed_locked({"Metadata"});
}

Status MediaControls::clear_metadata() {
  std::lock_guard lock(impl_->mu);
  impl_->now.reset();
  // Moves here as well, so a caller comparing serials notices that the record it knew is gone.
  ++impl_->track_serial;
  return impl_->emit_changed_locked({"Metadata"});
}

std::uint64_t MediaControls::track_serial() const {
  // The record may be replaced right after this returns, which is why set_cover compares the
  // serial again under the lock.
  std::lock_guard lock(impl_->mu);
  return impl_->track_serial;
}

Status MediaControls::set_cover(std::uint64_t serial, const std::string& cover_url) {
  std::lock_guard lock(impl_->mu);
  // A late cover counts as success. If it was fetched for serial 5 and a new record has made the
  // serial 6, it is dropped and no signal is sent.
  if (!impl_->now || impl_->track_serial != serial) return {};
  impl_->now->cover_url = cover_url;
  // The serial is unchanged, so the desktop receives the same track id with one more entry, not a
  // new track.
  return impl_->emit_changed_locked({"Metadata"});
}

Status MediaControls::set_playback(PlaybackStatus status) {
  std::lock_guard lock(impl_->mu);
  impl_->status = status;
  return impl_->emit_changed_locked({"PlaybackStatus"});
}

Status MediaControls::set_volume(double volume) {
  std::lock_guard lock(impl_->mu);
  // NaN keeps the present level. The handler is not called from here, so a level reported by the
  // player does not come back to it as SetVolume.
  impl_->volume = std::clamp(std::isnan(volume) ? impl_->volume : volume, 0.0, 1.0);
  return impl_->emit_changed_locked({"Volume"});
}

Status MediaControls::seeked(std::int64_t micros) {
  std::lock_guard lock(impl_->mu);
  // Checked here because this signal does not pass through emit_changed_locked. When the controls
  // are closed, last_position stays as it was.
  if (impl_->connection == nullptr) return fail("Media controls are closed");
  // Stored so that a Position read which the source cannot answer agrees with the jump just
  // announced.
  impl_->last_position = micros;
  GError* error = nullptr;
  if (!g_dbus_connection_emit_signal(impl_->connection, nullptr, kObjectPath, kPlayerInterface,
                                     "Seeked", g_variant_new("(x)", micros), &error)) {
    return fail(fmt::format("Media controls error: {}", take_message(error)));
  }
  return {};
}

// The reference is valid only as long as these controls exist.
const std::string& MediaControls::bus_name() const { return impl_->owned_name; }

}  // namespace halvo::platform
