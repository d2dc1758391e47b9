#pragma once
// The sync service's protocol, apart from HTTP: each call takes what the
// request carried and gives the answer's status code and JSON body. The HTTP
// layer (http_api) only routes requests here.
//
// Answers of refusal carry {"error": CODE}; see docs/sync-protocol.md.

#include <chrono>
#include <string>
#include <variant>

#include "cloud_store.h"
#include "util/clock.h"
#include "util/json.h"

namespace tavlo::cloud {

struct TokenLifetimes {
    std::chrono::seconds access{std::chrono::hours(1)};
    std::chrono::seconds refresh{std::chrono::hours(24 * 30)};
};

struct Answer {
    Answer() = default;
    Answer(int status, Json body) : status(status), body(std::move(body)) {}

    int status = 200;
    Json body = Json::object();
    // When not empty, the body already encoded (pull pages splice the stored
    // payload texts in without decoding them); `body` is then unused.
    std::string encoded;

    std::string text() const { return encoded.empty() ? compactJson(body) : encoded; }
    Json json() const { return encoded.empty() ? body : Json::parse(encoded); }
};

// Largest numbers a request may ask for.
constexpr std::size_t kMaxOperationsPerPush = 500;
constexpr std::int64_t kMaxPullLimit = 500;
constexpr std::int64_t kDefaultPullLimit = 200;

class CloudService {
public:
    CloudService(CloudStore& store, Clock& clock, TokenLifetimes lifetimes = {});

    Answer login(const Json& body);
    Answer refresh(const Json& body);
    // `authorization` is the request's authorization header as sent.
    Answer push(const std::string& authorization, const Json& body);
    Answer pull(const std::string& authorization, const std::string& after, const std::string& limit);
    Answer ack(const std::string& authorization, const Json& body);
    Answer me(const std::string& authorization);
    Answer devices(const std::string& authorization);
    Answer unlink(const std::string& authorization, const std::string& deviceId);

    // The stored form of a password (salted PBKDF2-HMAC-SHA256).
    static std::string hashPassword(const std::string& password);

private:
    struct Caller {
        SessionRecord session;
        UserRecord user;
        DeviceRecord device;
    };
    // The caller of an authenticated request, or the refusal to answer.
    std::variant<Caller, Answer> authenticate(const std::string& authorization);
    // New tokens for the device: the answer's token fields and the stored record.
    std::pair<Json, SessionRecord> issueTokens();
    std::int64_t nowSeconds();

    CloudStore& store_;
    Clock& clock_;
    TokenLifetimes lifetimes_;
    std::string dummyHash_;  // verified against when the user is unknown, so timing says nothing
};

}  // namespace tavlo::cloud
