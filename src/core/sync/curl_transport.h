#pragma once
// HttpTransport over libcurl: a fresh handle (and so a fresh connection) per
// request, certificates verified, no redirects followed, only http and https,
// time-outs for connecting and for each wait on the answer, and a cap on the
// size of the answer.

#include <chrono>
#include <cstddef>

#include "sync/http_transport.h"

namespace tavlo {

struct CurlTransportOptions {
    // Time allowed for making the connection (TLS handshake included).
    std::chrono::milliseconds connectTimeout{8000};
    // Time allowed for the answer's head once connected, and the longest
    // pause while its body arrives.
    std::chrono::milliseconds answerTimeout{15000};
    // Longest whole exchange, however steadily the body arrives.
    std::chrono::milliseconds totalTimeout{180000};
    // Largest answer body accepted.
    std::size_t maxAnswerBytes = 16 * 1024 * 1024;
};

class CurlTransport : public HttpTransport {
public:
    explicit CurlTransport(CurlTransportOptions options = {});
    HttpResponse send(const HttpRequest& request) override;

    const CurlTransportOptions& options() const { return options_; }

private:
    CurlTransportOptions options_;
};

}  // namespace tavlo
