/*
 * Exposes CloudService over HTTP with httplib. Each route hands the Authorization header, the
 * query values or the parsed JSON body to one service call and writes the returned Answer back as
 * JSON. The error and exception handlers give refusals made by the HTTP layer itself the same
 * {"error": CODE} shape. parseListenAddress and isLoopbackHost check the listen address. serve
 * then builds a TLS or plain server, binds it, reports the address it got, and blocks until a stop
 * signal arrives or listening ends.
 */
#include "http_api.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <iostream>
#include <memory>
#include <thread>

namespace tavlo::cloud {

namespace {

// The content type of every reply, including errors.
const char* const kJsonType = "application/json; charset=utf-8";

// answer.text() gives the pre-encoded text for pull pages and the compact body for every other
// answer.
void reply(httplib::Response& res, const Answer& answer) {
    res.status = answer.status;
    res.set_content(answer.text(), kJsonType);
}

void replyError(httplib::Response& res, int status, const char* code) {
    reply(res, Answer{status, Json{{"error", code}}});
}

// The body as a JSON object; an empty body counts as an empty object.
std::optional<Json> bodyObject(const httplib::Request& req) {
    // An empty body becomes {}, so a bodiless login reaches the service and fails its field checks
    // with 400 there.
    if (req.body.empty()) return Json::object();
    // Parsing without exceptions yields a discarded value for malformed text. That case and valid
    // JSON that is not an object (such as [1]) both give 400.
    Json j = Json::parse(req.body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    return j;
}

// Handlers of requests with a JSON body.
httplib::Server::Handler withBody(std::function<Answer(const httplib::Request&, const Json&)> fn) {
    // fn is moved into the returned handler, which owns it for the server's lifetime.
    return [fn = std::move(fn)](const httplib::Request& req, httplib::Response& res) {
        const auto body = bodyObject(req);
        if (!body) return replyError(res, 400, "INVALID_REQUEST");
        reply(res, fn(req, *body));
    };
}

// httplib returns an empty string when the header is absent, and bearerToken refuses an empty
// string.
std::string authorization(const httplib::Request& req) { return req.get_header_value("Authorization"); }

}  // namespace

void installRoutes(httplib::Server& server, CloudService& service) {
    // Bodies longer than kMaxRequestBytes are refused by httplib with 413, which the error handler
    // below names REQUEST_TOO_LARGE.
    server.set_payload_max_length(kMaxRequestBytes);
    server.Get("/api/health", [](const httplib::Request&, httplib::Response& res) {
        reply(res, Answer{200, Json{{"status", "ok"}}});
    });
    // The handlers capture service by reference, so the service must outlive the server.
    server.Post("/api/store/auth/login",
                withBody([&](const httplib::Request&, const Json& body) { return service.login(body); }));
    server.Post("/api/store/auth/refresh",
                withBody([&](const httplib::Request&, const Json& body) { return service.refresh(body); }));
    server.Post("/api/sync/push", withBody([&](const httplib::Request& req, const Json& body) {
                    return service.push(authorization(req), body);
                }));
    server.Post("/api/sync/ack", withBody([&](const httplib::Request& req, const Json& body) {
                    return service.ack(authorization(req), body);
                }));
    // Absent after and limit parameters arrive as empty strings, and pull replaces them with its
    // defaults.
    server.Get("/api/sync/pull", [&](const httplib::Request& req, httplib::Response& res) {
        reply(res, service.pull(authorization(req), req.get_param_value("after"), req.get_param_value("limit")));
    });
    server.Get("/api/store/me",
               [&](const httplib::Request& req, httplib::Response& res) { reply(res, service.me(authorization(req))); });
    server.Get("/api/store/devices", [&](const httplib::Request& req, httplib::Response& res) {
        reply(res, service.devices(authorization(req)));
    });
    // The pattern matches exactly one non-empty path segment, and matches[1] is that segment,
    // passed as the device id.
    server.Delete(R"(/api/store/devices/([^/]+))", [&](const httplib::Request& req, httplib::Response& res) {
        reply(res, service.unlink(authorization(req), req.matches[1].str()));
    });

    // Every refusal is JSON, also those made by the HTTP layer itself.
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        // Responses that already carry a body, such as the service's own refusals, pass unchanged.
        // Bodiless ones get a code: 404 gives NOT_FOUND, 413 gives REQUEST_TOO_LARGE, other
        // statuses below 500 give INVALID_REQUEST, and 500 and above give SERVER_ERROR.
        if (!res.body.empty()) return;
        const char* code = res.status == 404   ? "NOT_FOUND"
                           : res.status == 413 ? "REQUEST_TOO_LARGE"
                           : res.status < 500  ? "INVALID_REQUEST"
                                               : "SERVER_ERROR";
        replyError(res, res.status, code);
    });
    // The failure's message goes only to stderr, with the method and path. The client sees a plain
    // 500 SERVER_ERROR.
    server.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "unknown failure";
        try {
            if (ep) std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        std::cerr << "tavlo-cloud: " << req.method << ' ' << req.path << " failed: " << what << std::endl;
        replyError(res, 500, "SERVER_ERROR");
    });
}

std::optional<ListenAddress> parseListenAddress(const std::string& text) {
    std::string host, port;
    if (text.starts_with("[")) {
        const auto close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string::npos) return std::nullopt;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.find(':') != std::string::npos) return std::nullopt;
    }
    // Limiting the port to five digits keeps stoi from overflowing, and the check below caps the
    // value at 65535.
    if (host.empty() || port.empty() || port.size() > 5) return std::nullopt;
    for (char c : port)
        if (c < '0' || c > '9') return std::nullopt;
    const int p = std::stoi(port);
    if (p > 65535) return std::nullopt;
    return ListenAddress{host, p};
}

bool isLoopbackHost(const std::string& host) {
    if (host == "localhost") return true;
    in_addr v4{};
    // An IPv4 address is loopback when its first octet is 127, read after converting from network
    // order. A host name other than localhost is never resolved, so it counts as not loopback.
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

std::optional<std::string> serve(CloudService& service, const ServeOptions& options,
                                 const std::function<void(const std::string&)>& onListening) {
    // A certificate without a key, or a key without a certificate, is refused before anything
    // starts.
    if (options.tlsCert.has_value() != options.tlsKey.has_value())
        return "give both --tls-cert and --tls-key, or neither";
    const bool tls = options.tlsCert.has_value();
    // Without TLS, only a loopback host is accepted.
    if (!tls && !isLoopbackHost(options.listen.host))
        return "refusing to serve plain HTTP on " + options.listen.host +
               ", which is not a loopback address: give --tls-cert and --tls-key";

    // SIGTERM and SIGINT are taken by one thread that stops the server; the
    // server's own threads, started later, inherit the blocked mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // The signals are blocked in the calling thread before any server thread exists. Worker
    // threads and the stopper inherit the mask, so SIGTERM and SIGINT stay pending until sigwait
    // takes them.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::unique_ptr<httplib::Server> server;
    if (tls) {
        auto ssl = std::make_unique<httplib::SSLServer>(options.tlsCert->c_str(), options.tlsKey->c_str());
        if (!ssl->is_valid()) return "cannot load the TLS certificate or key";
        server = std::move(ssl);
    } else {
        server = std::make_unique<httplib::Server>();
    }
    const int threads = options.threads;
    // Each connection task runs on a pool of options.threads workers.
    server->new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
    installRoutes(*server, service);

    int port = options.listen.port;
    // With port 0 the system picks the port, and onListening is told the port actually bound
    // rather than 0.
    if (port == 0) {
        port = server->bind_to_any_port(options.listen.host);
        if (port <= 0) return "cannot listen on " + options.listen.host;
    } else if (!server->bind_to_port(options.listen.host, port)) {
        return "cannot listen on " + options.listen.host + ":" + std::to_string(port);
    }
    // An IPv6 host contains a colon, so it is bracketed again in the same form parseListenAddress
    // accepts.
    const bool v6 = options.listen.host.find(':') != std::string::npos;
    onListening((v6 ? "[" + options.listen.host + "]" : options.listen.host) + ":" + std::to_string(port));

    // signalled tells whether listening ended because of a stop signal or for another reason.
    std::atomic<bool> signalled{false};
    std::thread stopper([&] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        signalled = true;
        server->stop();
    });
    server->listen_after_bind();
    // Listening ended on its own: wake the stopper so it can be joined.
    if (!signalled) pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    return std::nullopt;
}

}  // namespace tavlo::cloud
