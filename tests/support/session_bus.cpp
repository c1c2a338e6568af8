/*
 * Talks to a media player over a D-Bus connection of its own, tied to a private main context.
 * Property reads and method calls are blocking round trips, while signals are only queued in
 * `context_` and reach `changes_` and `seeks_` when that context is iterated, which the two waits
 * do. The handlers therefore run on the waiting thread and the lists need no lock. A test calls
 * watch_changes first, then causes the change, then waits for it. When no connection could be
 * made, reads and calls answer empty or false at once, and the waits run to their limit.
 */
#include "session_bus.h"

#include <cstdlib>
#include <string_view>

namespace halvo::testing {
namespace {

// Bounds each blocking call, so a player that does not answer gives a null reply after ten seconds
// instead of hanging the test.
constexpr int kCallTimeoutMs = 10000;

// Printing with FALSE leaves out type annotations: an int64 of 5 becomes "5", not "int64 5". The
// value is only borrowed here; callers still release their own reference.
std::string variant_text(GVariant* value) {
  gchar* text = g_variant_print(value, FALSE);
  std::string out = text;
  g_free(text);
  return out;
}

// A property's value (consumed) as T, when it is of `type`.
template <class T, class Get>
std::optional<T> take_as(GVariant* value, const GVariantType* type, Get get) {
  // Null is accepted so that the typed getters can pass on the result of get_property unchecked.
  if (value == nullptr) return std::nullopt;
  std::optional<T> out;
  // The conversion must finish before the unref below: for strings, `get` answers a pointer into
  // the value, and the cast to std::string copies the characters out. A value of another type is
  // released too, and answers nothing.
  if (g_variant_is_of_type(value, type)) out = static_cast<T>(get(value));
  g_variant_unref(value);
  return out;
}

}  // namespace

// Only the exact text "1" counts; an unset variable, an empty one or "true" all answer false.
bool have_test_session_bus() {
  const char* flag = std::getenv("HALVO_TEST_SESSION_BUS");
  return flag != nullptr && std::string_view(flag) == "1";
}

SessionBusClient::SessionBusClient() {
  context_ = g_main_context_new();
  g_main_context_push_thread_default(context_);
  // Connecting by address gives a connection that belongs to this object alone. The one from
  // g_bus_get_sync is shared by the whole process, and the destructor could not close it.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (address != nullptr) {
    // The message-bus flag makes GLib register with the bus daemon and get a unique name, without
    // which the bus would not route calls. Errors are not collected; a failure shows as a null
    // `connection_`.
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
  }
  g_main_context_pop_thread_default(context_);
}

// The handlers hold a bare pointer to this object, so both subscriptions end before the connection
// closes. An id of 0 means watch_changes never subscribed.
SessionBusClient::~SessionBusClient() {
  if (connection_ != nullptr) {
    if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(connection_, subscription_);
    if (seeked_subscription_ != 0) {
      g_dbus_connection_signal_unsubscribe(connection_, seeked_subscription_);
    }
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  // Runs what is still queued in the context, without blocking, before the reference to it is
  // given up.
  while (g_main_context_iteration(context_, FALSE)) {
  }
  g_main_context_unref(context_);
}

std::vector<std::string> SessionBusClient::list_names() {
  std::vector<std::string> names;
  if (connection_ == nullptr) return names;
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "ListNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
      nullptr);
  if (reply == nullptr) return names;
  GVariantIter* iter = nullptr;
  const gchar* name = nullptr;
  // The "as" format allocates an iterator, which has to be freed. The names it lends with "&s"
  // point into the reply, so they are copied before the reply is released.
  g_variant_get(reply, "(as)", &iter);
  while (g_variant_iter_next(iter, "&s", &name)) names.emplace_back(name);
  g_variant_iter_free(iter);
  g_variant_unref(reply);
  return names;
}

// Asks for the reply type "(v)", so a reply of another shape counts as an error and the unpacking
// below can rely on it.
GVariant* SessionBusClient::get_property(const std::string& name, const std::string& iface,
                                         const std::string& property) {
  if (connection_ == nullptr) return nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, name.c_str(), "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties",
      "Get", g_variant_new("(ss)", iface.c_str(), property.c_str()), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
  if (reply == nullptr) return nullptr;
  GVariant* value = nullptr;
  // Unboxing takes a reference of its own to the inner value, which is why it outlives the reply.
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

std::optional<std::string> SessionBusClient::get_string(const std::string& name,
                                                        const std::string& iface,
                                                        const std::string& property) {
  return take_as<std::string>(get_property(name, iface, property), G_VARIANT_TYPE_STRING,
                              [](GVariant* v) { return g_variant_get_string(v, nullptr); });
}

std::optional<bool> SessionBusClient::get_bool(const std::string& name, const std::string& iface,
                                               const std::string& property) {
  return take_as<bool>(get_property(name, iface, property), G_VARIANT_TYPE_BOOLEAN,
                       g_variant_get_boolean);
}

// The type must match exactly: a property sent as int32 answers nothing rather than being widened.
std::optional<std::int64_t> SessionBusClient::get_int64(const std::string& name,
                                                        const std::string& iface,
                                                        const std::string& property) {
  return take_as<std::int64_t>(get_property(name, iface, property), G_VARIANT_TYPE_INT64,
                               g_variant_get_int64);
}

std::optional<double> SessionBusClient::get_double(const std::string& name,
                                                   const std::string& iface,
                                                   const std::string& property) {
  return take_as<double>(get_property(name, iface, property), G_VARIANT_TYPE_DOUBLE,
                         g_variant_get_double);
}

// The "v" in the tuple boxes `value` and takes it over if it is floating. Since call() consumes
// the tuple even without a connection, nothing is left for the caller to release.
bool SessionBusClient::set_property(const std::string& name, const std::string& iface,
                                    const std::string& property, GVariant* value) {
  return call(name, "org.freedesktop.DBus.Properties", "Set",
              g_variant_new("(ssv)", iface.c_str(), property.c_str(), value));
}

std::map<std::string, std::string> SessionBusClient::get_metadata(const std::string& name) {
  std::map<std::string, std::string> out;
  GVariant* value = get_property(name, "org.mpris.MediaPlayer2.Player", "Metadata");
  if (value == nullptr) return out;
  GVariantIter iter;
  const gchar* key = nullptr;
  GVariant* entry = nullptr;
  g_variant_iter_init(&iter, value);
  // The key is lent by the dictionary, but each entry comes with a reference that must be dropped
  // every round.
  while (g_variant_iter_next(&iter, "{&sv}", &key, &entry)) {
    out[key] = variant_text(entry);
    g_variant_unref(entry);
  }
  g_variant_unref(value);
  return out;
}

bool SessionBusClient::call(const std::string& name, const std::string& iface,
                            const std::string& method, GVariant* arguments) {
  if (connection_ == nullptr) {
    // Sinking a floating tuple and then dropping it frees it, so the arguments are consumed on
    // this path as well.
    if (arguments != nullptr) g_variant_unref(g_variant_ref_sink(arguments));
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, name.c_str(), "/org/mpris/MediaPlayer2", iface.c_str(), method.c_str(),
      arguments, nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

void SessionBusClient::on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar*, GVariant* parameters, gpointer user_data) {
  auto* self = static_cast<SessionBusClient*>(user_data);
  const gchar* iface = nullptr;
  GVariantIter* changed = nullptr;
  GVariantIter* invalidated = nullptr;
  g_variant_get(parameters, "(&sa{sv}as)", &iface, &changed, &invalidated);
  std::map<std::string, std::string> entry;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  while (g_variant_iter_next(changed, "{&sv}", &key, &value)) {
    entry[key] = variant_text(value);
    g_variant_unref(value);
  }
  g_variant_iter_free(changed);
  g_variant_iter_free(invalidated);
  // Any interface at the player's path can send PropertiesChanged, so changes of others are
  // dropped here. Names that are only listed as invalidated carry no value and are not recorded.
  if (std::string_view(iface) == "org.mpris.MediaPlayer2.Player") {
    self->changes_.push_back(std::move(entry));
  }
}

void SessionBusClient::on_seeked(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar*, GVariant* parameters, gpointer user_data) {
  auto* self = static_cast<SessionBusClient*>(user_data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(x)"))) return;
  gint64 position = 0;
  g_variant_get(parameters, "(x)", &position);
  self->seeks_.push_back(position);
}

void SessionBusClient::watch_changes() {
  // Clearing comes before the early return, so a repeated call starts a fresh record while keeping
  // the subscriptions it already has.
  changes_.clear();
  seeks_.clear();
  if (connection_ == nullptr || subscription_ != 0) return;
  // GLib delivers signals to the context that is the thread's default at the time of subscribing.
  // Without this push they would go to a context that wait_until never iterates.
  g_main_context_push_thread_default(context_);
  subscription_ = g_dbus_connection_signal_subscribe(
      connection_, nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged",
      "/org/mpris/MediaPlayer2", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &SessionBusClient::on_signal,
      this, nullptr);
  seeked_subscription_ = g_dbus_connection_signal_subscribe(
      connection_, nullptr, "org.mpris.MediaPlayer2.Player", "Seeked", "/org/mpris/MediaPlayer2",
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &SessionBusClient::on_seeked, this, nullptr);
  g_main_context_pop_thread_default(context_);
  // The match rule must reach the bus before anything is emitted; a round trip makes sure.
  list_names();
}

template <class F>
auto SessionBusClient::wait_until(F found, std::chrono::milliseconds limit) -> decltype(found()) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    // Asking before looking at the clock means that something already recorded answers at once,
    // even with a limit of zero.
    if (auto answer = found()) return answer;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // Never blocks for long: the bus delivers within milliseconds, the deadline is a guard.
    if (!g_main_context_iteration(context_, FALSE)) g_usleep(2000);
  }
}

std::optional<std::string> SessionBusClient::wait_for_change(const std::string& property,
                                                             std::chrono::milliseconds limit) {
  return wait_until(
      [&]() -> std::optional<std::string> {
        // Searches from the oldest entry and removes nothing: after 'Paused' and then 'Playing' it
        // answers 'Paused', and does so again on the next call until watch_changes clears the
        // list.
        for (const auto& entry : changes_) {
          if (auto it = entry.find(property); it != entry.end()) return it->second;
        }
        return std::nullopt;
      },
      limit);
}

std::optional<std::int64_t> SessionBusClient::wait_for_seeked(std::chrono::milliseconds limit) {
  return wait_until(
      [&]() -> std::optional<std::int64_t> {
        if (seeks_.empty()) return std::nullopt;
        // Unlike wait_for_change this takes the newest: with 1000 and 5000 recorded it answers
        // 5000.
        return seeks_.back();
      },
      limit);
}

}  // namespace halvo::testing
