/*
 * Lets a second start of the program hand over to the first through a one-line exchange on a local
 * socket in the data folder. The asking side connects, writes the request and blocks until the
 * answer arrives or the timeout passes. The running side listens on GLib's main loop and turns
 * each connection into an Exchange, which is read, acted on, answered and freed through
 * asynchronous callbacks, so the window never waits for a slow peer. Both sides compare against
 * the same two literals, and a mismatch or an early end counts as failure.
 */
#include "host/instance.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "util/local_socket.h"
#include "util/log.h"

namespace halvo::host {

namespace {

constexpr const char* kSocketName = "halvo.sock";
// Both texts travel without their terminating NUL, hence the "sizeof - 1" throughout: 5 bytes for
// the request, 6 for the answer.
constexpr char kRequest[] = "show\n";
constexpr char kAnswer[] = "shown\n";
constexpr guint kTimeoutSeconds = 3;
// GLib's queue of connections not yet taken, which its own listeners use.
constexpr int kListenBacklog = 10;

std::shared_ptr<spdlog::logger> logger() { return log::get("halvo_lib::host"); }

// One request being read and answered, on the main loop.
struct Exchange {
  GSocketConnection* connection;
  // A copy, so an exchange under way does not depend on the ShowRequests it came from.
  std::function<void()> show;
  char buffer[sizeof kRequest] = {};
};

// Every path of an exchange ends here exactly once; `ex` is gone afterwards.
void finish(Exchange* ex) {
  g_io_stream_close(G_IO_STREAM(ex->connection), nullptr, nullptr);
  g_object_unref(ex->connection);
  delete ex;
}

void on_read(GObject* stream, GAsyncResult* result, gpointer data) {
  auto* ex = static_cast<Exchange*>(data);
  gsize got = 0;
  const bool read = g_input_stream_read_all_finish(G_INPUT_STREAM(stream), result, &got, nullptr);
  // A peer that closes early still makes the read succeed, only shorter: "sho" gives got = 3
  // instead of 5, so the count is checked before the bytes.
  if (!read || got != sizeof kRequest - 1 ||
      std::memcmp(ex->buffer, kRequest, sizeof kRequest - 1) != 0) {
    finish(ex);
    return;
  }
  logger()->info("another start on this data folder: bringing the window to the front");
  ex->show();
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(ex->connection));
  g_output_stream_write_all_async(
      out, kAnswer, sizeof kAnswer - 1, G_PRIORITY_DEFAULT, nullptr,
      +[](GObject* out, GAsyncResult* result, gpointer data) {
        // The result does not matter: the window has been raised, and the exchange ends either
        // way.
        g_output_stream_write_all_finish(G_OUTPUT_STREAM(out), result, nullptr, nullptr);
        finish(static_cast<Exchange*>(data));
      },
      ex);
}

}  // namespace

Status ask_running_program_to_show(const std::filesystem::path& data_dir) {
  auto fd = util::connect_in_folder(data_dir, kSocketName, kTimeoutSeconds);
  if (!fd) return fail(fd.error());
  GError* error = nullptr;
  GSocket* socket = g_socket_new_from_fd(*fd, &error);
  // The descriptor belongs to the GSocket only once that exists; on failure it is still ours to
  // close.
  if (socket == nullptr) {
    std::string text = error->message;
    g_error_free(error);
    ::close(*fd);
    return fail(std::move(text));
  }
  g_socket_set_timeout(socket, kTimeoutSeconds);
  GSocketConnection* connection = g_socket_connection_factory_create_connection(socket);
  g_object_unref(socket);
  GIOStream* io = G_IO_STREAM(connection);
  char answer[sizeof kAnswer] = {};
  gsize got = 0;
  // The order matters: nothing is read after a failed write, and the bytes are compared only once
  // all 6 have arrived.
  const bool ok = g_output_stream_write_all(g_io_stream_get_output_stream(io), kRequest,
                                            sizeof kRequest - 1, nullptr, nullptr, nullptr) &&
                  g_input_stream_read_all(g_io_stream_get_input_stream(io), answer,
                                          sizeof kAnswer - 1, &got, nullptr, nullptr) &&
                  got == sizeof kAnswer - 1 && std::memcmp(answer, kAnswer, got) == 0;
  g_io_stream_close(io, nullptr, nullptr);
  g_object_unref(connection);
  if (!ok) return fail("it did not answer");
  return {};
}

std::unique_ptr<ShowRequests> ShowRequests::listen(const std::filesystem::path& data_dir,
                                                   std::function<void()> show) {
  // A socket file left by a run that ended is in the way; the lock says none runs now.
  auto fd = util::listen_in_folder(data_dir, kSocketName, kListenBacklog);
  if (!fd) {
    logger()->warn("another start cannot reach this one: {}", fd.error());
    return nullptr;
  }
  GError* error = nullptr;
  GSocket* socket = g_socket_new_from_fd(*fd, &error);
  GSocketService* service = g_socket_service_new();
  const bool added = socket != nullptr && g_socket_listener_add_socket(G_SOCKET_LISTENER(service),
                                                                       socket, nullptr, &error);
  // The listener keeps its own reference; if adding failed, this drops the last one and closes the
  // descriptor with it.
  if (socket != nullptr) g_object_unref(socket);
  if (!added) {
    logger()->warn("another start cannot reach this one: {}", error->message);
    g_error_free(error);
    g_object_unref(service);
    if (socket == nullptr) ::close(*fd);
    return nullptr;
  }
  std::unique_ptr<ShowRequests> requests(new ShowRequests(service, std::move(show)));
  // The handler gets the heap object's address, which stays the same when the unique_ptr is
  // returned to the caller.
  g_signal_connect(service, "incoming", G_CALLBACK(&ShowRequests::on_incoming), requests.get());
  g_socket_service_start(service);
  return requests;
}

gboolean ShowRequests::on_incoming(GSocketService*, GSocketConnection* connection, GObject*,
                                   gpointer self) {
  // The service drops its reference once the signal has been handled, so the exchange takes one
  // that finish() releases.
  auto* ex = new Exchange{G_SOCKET_CONNECTION(g_object_ref(connection)),
                          static_cast<ShowRequests*>(self)->show_};
  // A peer that connects and sends nothing makes the read fail after this time, which frees the
  // exchange.
  g_socket_set_timeout(g_socket_connection_get_socket(connection), kTimeoutSeconds);
  g_input_stream_read_all_async(g_io_stream_get_input_stream(G_IO_STREAM(connection)), ex->buffer,
                                sizeof kRequest - 1, G_PRIORITY_DEFAULT, nullptr, &on_read, ex);
  return TRUE;
}

ShowRequests::~ShowRequests() {
  g_socket_service_stop(service_);
  g_socket_listener_close(G_SOCKET_LISTENER(service_));
  g_object_unref(service_);
}

}  // namespace halvo::host
