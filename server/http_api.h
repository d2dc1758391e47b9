#pragma once
// HTTP binding of the sync service: routes the paths the client speaks to
// CloudService and runs the listening server.

#include <functional>
#include <optional>
#include <string>

#include "cloud_service.h"

namespace httplib {
class Server;
}

namespace tavlo::cloud {

// Largest request body accepted (a push of the largest batch with room to spare).
constexpr std::size_t kMaxRequestBytes = 16 * 1024 * 1024;

void installRoutes(httplib::Server& server, CloudService& service);

// "HOST:PORT" or "[IPV6]:PORT"; none when malformed. The host is returned
// without brackets.
struct ListenAddress {
    std::string host;
    int port = 0;
};
std::optional<ListenAddress> parseListenAddress(const std::string& text);
// localhost, 127.0.0.0/8 and ::1.
bool isLoopbackHost(const std::string& host);

struct ServeOptions {
    ListenAddress listen;
    std::optional<std::string> tlsCert;
    std::optional<std::string> tlsKey;
    int threads = 16;
};

// Binds, calls onListening with the bound "HOST:PORT", and serves until
// stopRequested is signalled through the returned server's stop(). Returns
// an error text when the server cannot start; none after a clean stop.
// SIGTERM and SIGINT end the service cleanly.
std::optional<std::string> serve(CloudService& service, const ServeOptions& options,
                                 const std::function<void(const std::string&)>& onListening);

}  // namespace tavlo::cloud
