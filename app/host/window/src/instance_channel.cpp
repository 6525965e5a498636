/*
 * Builds one name from the user and data folder and derives from it a lock file and a Unix socket
 * in the runtime folder, so two starts with the same surroundings meet at the same paths. acquire
 * must come first, because it creates the state that listen and hand_over use, and its result
 * decides which of those two follows. The connection itself is the message: the listener runs its
 * callback for an incoming connection and reads no bytes from it.
 */
#include "instance_channel.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <unistd.h>
#include <wx/snglinst.h>

#include "app/version.hpp"
#include "vyre/platform/paths.hpp"

namespace app::host {
namespace fs = std::filesystem;

namespace {

// One guard per user and application data folder, so separate homes (tests) do not meet.
std::string instance_name() {
    auto data = vyre::platform::roaming_app_data_dir();
    std::string key = data ? (*data / std::string(kIdentifier)).string() : std::string(kIdentifier);
    char name[64];
    // Hashing turns a path of any length into at most 16 hex digits without slashes, so the name
    // fits the buffer and can serve as a file name.
    std::snprintf(name, sizeof name, "vyre-%u-%016zx", static_cast<unsigned>(getuid()),
                  std::hash<std::string>{}(key));
    return name;
}

fs::path runtime_dir() {
    auto dir = vyre::platform::env_var("XDG_RUNTIME_DIR");
    if (dir && !dir->empty() && fs::is_directory(*dir)) return *dir;
    return fs::temp_directory_path();
}

} // namespace

struct InstanceChannel::Impl {
    std::string name = instance_name();
    fs::path socket_path = runtime_dir() / (name + ".sock");
    wxSingleInstanceChecker checker;
    GSocketService* service = nullptr;
    std::function<void()> on_request;
};

InstanceChannel::InstanceChannel() = default;

InstanceChannel::~InstanceChannel() {
    // Only a process that called listen has a service, so a second start that merely handed over
    // leaves the first one's socket file in place.
    if (impl_ && impl_->service) {
        g_socket_service_stop(impl_->service);
        g_object_unref(impl_->service);
        std::error_code ec;
        fs::remove(impl_->socket_path, ec);
    }
}

bool InstanceChannel::acquire() {
    impl_ = std::make_unique<Impl>();
    // A lock that cannot be created counts as acquired: the program then starts without the guard
    // instead of refusing to run.
    if (!impl_->checker.Create(impl_->name + ".lock", runtime_dir().string())) return true;
    return !impl_->checker.IsAnotherRunning();
}

void InstanceChannel::listen(std::function<void()> on_request) {
    impl_->on_request = std::move(on_request);
    std::error_code ec;
    fs::remove(impl_->socket_path, ec); // left behind by a process that ended abnormally
    GSocketAddress* address = g_unix_socket_address_new(impl_->socket_path.c_str());
    impl_->service = g_socket_service_new();
    GError* error = nullptr;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(impl_->service), address, G_SOCKET_TYPE_STREAM,
                                       G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error)) {
        g_clear_error(&error);
    }
    g_object_unref(address);
    g_signal_connect(impl_->service, "incoming",
                     G_CALLBACK(+[](GSocketService*, GSocketConnection*, GObject*, gpointer data) -> gboolean {
                         // The handler holds a plain pointer to the heap-allocated Impl, which
                         // stays valid because the destructor stops the service before Impl is
                         // freed.
                         auto* self = static_cast<Impl*>(data);
                         if (self->on_request) self->on_request();
                         return TRUE;
                     }),
                     impl_.get());
    g_socket_service_start(impl_->service);
}

// A failed connection is retried after 100 ms, so with nobody listening the 20 attempts sleep
// about two seconds in total before false is returned.
bool InstanceChannel::hand_over() {
    // The first process may still be starting: give it a moment to listen.
    for (int attempt = 0; attempt < 20; ++attempt) {
        GSocketClient* client = g_socket_client_new();
        GSocketAddress* address = g_unix_socket_address_new(impl_->socket_path.c_str());
        GSocketConnection* conn =
            g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, nullptr);
        g_object_unref(address);
        g_object_unref(client);
        if (conn) {
            GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(conn));
            g_output_stream_write_all(out, "show\n", 5, nullptr, nullptr, nullptr);
            g_io_stream_close(G_IO_STREAM(conn), nullptr, nullptr);
            g_object_unref(conn);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

} // namespace app::host
