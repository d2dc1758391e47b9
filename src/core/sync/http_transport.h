#pragma once
// How the cloud client talks HTTP. The real transport is CurlTransport; tests
// run a loopback server or give a fake.

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tavlo {

struct HttpRequest {
    std::string method;  // "GET", "POST", "DELETE"
    std::string url;     // absolute address
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // sent when not empty
};

struct HttpResponse {
    int status = 0;
    std::string body;
};

// The service could not be reached, or did not answer in time. The cycle
// counts this as being offline. Messages never hold request headers or bodies.
class HttpUnreachableError : public std::runtime_error {
public:
    HttpUnreachableError(const std::string& message, bool timedOut)
        : std::runtime_error(message), timedOut_(timedOut) {}
    bool timedOut() const { return timedOut_; }

private:
    bool timedOut_;
};

// Any other failure of the exchange: the certificate could not be verified,
// the answer was larger than allowed, the address was refused.
class HttpTransportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    // One request on a connection of its own, closed on every path. Any
    // status code is an answer; throws HttpUnreachableError or
    // HttpTransportError otherwise.
    virtual HttpResponse send(const HttpRequest& request) = 0;
};

}  // namespace tavlo
