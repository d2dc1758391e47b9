/*
 * Sends one HTTP request per call through a new libcurl handle and returns the status and body, or
 * throws. The body, header and progress callbacks share one Exchange. onBody caps the answer, and
 * all three mark activity so that onProgress can end an exchange that stalls after connecting. An
 * oversized answer and most libcurl errors throw HttpTransportError; unreachable hosts, broken
 * transfers and time-outs throw HttpUnreachableError.
 */
#include "sync/curl_transport.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace tavlo {

namespace {

using SteadyClock = std::chrono::steady_clock;

void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        // A throw leaves the once_flag unset, so the next send tries the initialisation again.
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw HttpTransportError("cannot start libcurl");
    });
}

// What the callbacks of one exchange share.
struct Exchange {
    const CurlTransportOptions* options = nullptr;
    CURL* handle = nullptr;
    std::string body;
    bool oversized = false;
    bool answerTimedOut = false;
    SteadyClock::time_point connectedAt{};
    SteadyClock::time_point lastActivity{};
    curl_off_t lastDown = 0;
    curl_off_t lastUp = 0;
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    const std::size_t n = size * count;
    // Checked before appending, so body never exceeds maxAnswerBytes. With a cap of 1000 and 900
    // held, a 200-byte chunk is refused. Returning 0 makes libcurl stop with a write error, and
    // the flag lets send report the size instead.
    if (x->body.size() + n > x->options->maxAnswerBytes) {
        x->oversized = true;
        return 0;  // ends the transfer
    }
    x->body.append(data, n);
    x->lastActivity = SteadyClock::now();
    return n;
}

std::size_t onHeader(char*, std::size_t size, std::size_t count, void* user) {
    static_cast<Exchange*>(user)->lastActivity = SteadyClock::now();
    return size * count;
}

// Ends the exchange when, once connected, nothing has moved for the answer
// time-out: no head yet, or a body that stopped arriving.
int onProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* x = static_cast<Exchange*>(user);
    const auto now = SteadyClock::now();
    curl_off_t pretransfer = 0;
    // A positive pre-transfer time means the connection and any TLS handshake are done.
    if (curl_easy_getinfo(x->handle, CURLINFO_PRETRANSFER_TIME_T, &pretransfer) != CURLE_OK || pretransfer <= 0)
        return 0;  // still connecting: the connection time-out applies
    if (x->connectedAt == SteadyClock::time_point{}) {
        x->connectedAt = now;
        // Moves lastActivity up so that time spent connecting does not count against the answer
        // time-out.
        if (x->lastActivity < now) x->lastActivity = now;
    }
    if (dlnow != x->lastDown || ulnow != x->lastUp) {
        x->lastDown = dlnow;
        x->lastUp = ulnow;
        x->lastActivity = now;
    }
    // With a 10 s answer time-out and the last byte at 3 s, the first call after 13 s aborts; a
    // nonzero return makes libcurl stop.
    if (now - x->lastActivity > x->options->answerTimeout) {
        x->answerTimedOut = true;
        return 1;
    }
    return 0;
}

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    void add(const std::string& line) {
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (!next) throw HttpTransportError("out of memory");
        list = next;
    }
};

// Codes where the service could not be reached or the exchange broke off. TLS and URL errors fall
// through to a plain transport error.
bool isUnreachable(CURLcode rc) {
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
            return true;
        default:
            return false;
    }
}

// Zero or a negative value becomes 1 ms, because libcurl reads 0 as no time-out.
long millis(std::chrono::milliseconds d) { return static_cast<long>(d.count() > 0 ? d.count() : 1); }

}  // namespace

CurlTransport::CurlTransport(CurlTransportOptions options) : options_(options) {}

HttpResponse CurlTransport::send(const HttpRequest& request) {
    initialiseCurlOnce();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) throw HttpTransportError("cannot start an HTTP request");
    CURL* h = curl.get();

    Exchange x;
    x.options = &options_;
    x.handle = h;
    x.lastActivity = SteadyClock::now();

    HeaderList headers;
    for (const auto& [name, value] : request.headers) headers.add(name + ": " + value);
    headers.add("Expect:");  // no 100-continue round trip before the body

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect comes back as its 3xx status instead of being followed.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, millis(options_.connectTimeout));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, millis(options_.totalTimeout));
    // Lets libcurl refuse early when the announced length is already past the cap.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options_.maxAnswerBytes));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &x);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");  // what libcurl can decode

    if (request.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        if (request.method == "POST")
            curl_easy_setopt(h, CURLOPT_POST, 1L);
        else
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        // POST always gets POSTFIELDS, even when empty, so libcurl does not read a body through
        // its read callback. libcurl keeps only the pointer, and request stays alive until perform
        // returns.
        if (!request.body.empty() || request.method == "POST") {
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        }
    }

    const CURLcode rc = curl_easy_perform(h);
    // The oversize flag goes before rc because its abort shows up as a write error. The idle
    // time-out likewise, since its abort code is not one isUnreachable accepts.
    if (x.oversized || rc == CURLE_FILESIZE_EXCEEDED)
        throw HttpTransportError("the cloud service's answer is larger than " +
                                 std::to_string(options_.maxAnswerBytes) + " bytes");
    if (x.answerTimedOut) throw HttpUnreachableError("the cloud service did not answer in time", true);
    if (rc != CURLE_OK) {
        const std::string message = std::string("cloud service: ") + curl_easy_strerror(rc);
        // The time-out flag is true only for libcurl's own connect or total time-out.
        if (isUnreachable(rc)) throw HttpUnreachableError(message, rc == CURLE_OPERATION_TIMEDOUT);
        throw HttpTransportError(message);
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return HttpResponse{static_cast<int>(status), std::move(x.body)};
}

}  // namespace tavlo
