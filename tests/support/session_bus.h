#pragma once

// A small D-Bus client for tests of the media controls: reads the player's properties, calls its
// methods and collects its PropertiesChanged signals. Tests that need a bus run only inside the
// private session that `cmake/tests-mpris.cmake` starts (it sets HALVO_TEST_SESSION_BUS), never
// on a desktop's own session bus.

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace halvo::testing {

// True inside the test session bus; tests that need it skip otherwise.
bool have_test_session_bus();

// Property values come back as GVariant text where a test compares them ("'Playing'").
class SessionBusClient {
 public:
  SessionBusClient();
  ~SessionBusClient();
  SessionBusClient(const SessionBusClient&) = delete;
  SessionBusClient& operator=(const SessionBusClient&) = delete;

  bool connected() const { return connection_ != nullptr; }
  std::vector<std::string> list_names();

  // The property's value, unboxed; nullptr when it cannot be read. The caller owns the result.
  GVariant* get_property(const std::string& name, const std::string& iface,
                         const std::string& property);
  std::optional<std::string> get_string(const std::string& name, const std::string& iface,
                                        const std::string& property);
  std::optional<bool> get_bool(const std::string& name, const std::string& iface,
                               const std::string& property);
  // Metadata as key -> GVariant text of its value (strings quoted, e.g. "'Song'").
  std::map<std::string, std::string> get_metadata(const std::string& name);

  std::optional<std::int64_t> get_int64(const std::string& name, const std::string& iface,
                                        const std::string& property);
  std::optional<double> get_double(const std::string& name, const std::string& iface,
                                   const std::string& property);
  // Writes a property (`value` is consumed) and waits for the reply; false on an error reply.
  bool set_property(const std::string& name, const std::string& iface, const std::string& property,
                    GVariant* value);

  // Calls a method with `arguments` (a tuple, consumed; none: no arguments) and waits for its
  // reply; false on an error reply.
  bool call(const std::string& name, const std::string& iface, const std::string& method,
            GVariant* arguments = nullptr);

  // Watches PropertiesChanged of the player interface from the moment of the call.
  void watch_changes();
  // Waits (bounded) until a PropertiesChanged carrying `property` has arrived since the last
  // watch_changes and answers its value as GVariant text.
  std::optional<std::string> wait_for_change(
      const std::string& property, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Waits (bounded) until the player's Seeked signal has arrived since the last watch_changes
  // and answers its position.
  std::optional<std::int64_t> wait_for_seeked(
      std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer user_data);
  static void on_seeked(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer user_data);
  // Runs the loop of our context until `found` answers or `limit` passes.
  template <class F>
  auto wait_until(F found, std::chrono::milliseconds limit) -> decltype(found());

  GMainContext* context_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  guint subscription_ = 0;
  guint seeked_subscription_ = 0;
  std::vector<std::map<std::string, std::string>> changes_;
  std::vector<std::int64_t> seeks_;
};

}  // namespace halvo::testing
