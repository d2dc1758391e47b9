#pragma once
// The cloud session of this device: the tokens that authenticate it to the
// cloud service and the identities of the store, the cloud user and this
// device. CloudSessionService holds it in memory and keeps it in the session
// file, protected for the current user. Tokens never appear in an error
// message.

#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "util/clock.h"
#include "util/json.h"

namespace tavlo {

namespace platform {
class SecretStore;
}

struct CloudSession {
    std::string accessToken;
    std::string refreshToken;
    TimePoint accessExpiresAt{};
    TimePoint refreshExpiresAt{};
    std::string storeId;
    std::string userId;
    std::string deviceId;

    // {access_token, refresh_token, access_expires_at, refresh_expires_at,
    // store_id, user_id, device_id}, the times as UTC ISO-8601 text.
    Json toJson() const;
    // Reads the seven keys as text and parses the two times; throws
    // std::invalid_argument (naming the key, never its value) when one is
    // missing, not text, or not a time.
    static CloudSession fromJson(const Json& j);

    bool operator==(const CloudSession&) const = default;
};

// An ISO-8601 date and time with optional fraction and zone ("Z" or +hh:mm);
// a time without zone counts as UTC. None when the text is not one.
std::optional<TimePoint> parseIsoTime(std::string_view text);

// The session could not be stored safely. what() is the user-facing message.
class CloudSessionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class CloudSessionService {
public:
    CloudSessionService(std::filesystem::path file, platform::SecretStore& secrets, Clock& clock);

    // Reads the stored session. No file, a file that cannot be unprotected or
    // read, or a blank one: none, and the file stays. A session whose refresh
    // expiry has passed is deleted. Never throws.
    std::optional<CloudSession> load() noexcept;

    // Stores the session (replacing the file) and then holds it. Throws
    // CloudSessionError "تعذر حفظ جلسة السحابة بأمان" when it cannot be
    // protected or written; the held session is then unchanged.
    void save(const CloudSession& session);

    // Stores `next` only while the held session is still `expected` (a token
    // refresh that finds the device signed out, or refreshed by another
    // request, stores nothing). True when stored. Throws as save does.
    bool saveIfCurrent(const CloudSession& expected, const CloudSession& next);

    // Forgets the session and deletes the file. The held session is gone even
    // when the file cannot be deleted (that error is then thrown).
    void clear();

    // A copy of the held session.
    std::optional<CloudSession> session() const;

    const std::filesystem::path& file() const { return file_; }

private:
    void store(const CloudSession& session);

    std::filesystem::path file_;
    platform::SecretStore& secrets_;
    Clock& clock_;
    mutable std::mutex mutex_;
    std::optional<CloudSession> session_;
};

}  // namespace tavlo
