/*
 * Keeps the device's cloud session in memory and in one protected file, and parses the ISO-8601
 * times its JSON holds. Loading reads the file, unprotects it through the secret store and builds
 * a CloudSession with fromJson. Saving runs the other way: toJson, compact text, protect, then an
 * owner-only write. One mutex guards session_, and every public method takes it, so the held copy
 * and the file change together.
 */
#include "sync/cloud_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>

#include "platform/secret_store.h"
#include "text/utf8.h"

namespace tavlo {

namespace fs = std::filesystem;

namespace {

// The one message any failed store reports, whatever its cause.
const char* const kSaveFailed = "تعذر حفظ جلسة السحابة بأمان";
// A file of exactly 1 MiB still loads; one byte more is refused.
constexpr std::size_t kMaxSessionFileBytes = 1024 * 1024;

// Reads exactly n decimal digits at pos into out. It returns false when the text is too short, so
// callers may test fields before checking the length. For example, "0930" at 0 with n 4 gives 930.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
    if (pos + n > s.size()) return false;
    out = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

// This and timeField throw with the key's name only, so no token value reaches an exception
// message.
std::string textField(const Json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_string())
        throw std::invalid_argument(std::string("cloud session: ") + key + " is missing");
    return it->get<std::string>();
}

TimePoint timeField(const Json& j, const char* key) {
    const auto t = parseIsoTime(textField(j, key));
    if (!t) throw std::invalid_argument(std::string("cloud session: ") + key + " is not a time");
    return *t;
}

// The bytes of the session file; none when it does not exist. Links are not
// followed and the size is capped.
std::optional<std::string> readSessionFile(const fs::path& file) {
    // O_NOFOLLOW makes open fail on a link, which throws here and becomes no session through load.
    // O_NONBLOCK keeps open from waiting when a FIFO sits at the path.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        throw std::runtime_error("cannot open the session file");
    }
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // End of file returns what was read. A read error, or a chunk that would take the total
        // past the cap, closes the descriptor and throws.
        if (n <= 0 || out.size() + static_cast<std::size_t>(n) > kMaxSessionFileBytes) {
            ::close(fd);
            if (n == 0) return out;
            throw std::runtime_error("cannot read the session file");
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace

// Reads the fixed 19-character date and time, then an optional fraction, then an optional zone.
// Anything left over refuses the text.
std::optional<TimePoint> parseIsoTime(std::string_view s) {
    int year, month, day, hour, minute, second;
    if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
        !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, hour) ||
        s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second))
        return std::nullopt;
    // The day is checked only against 31, not against its month; timegm normalises whatever lies
    // out of range.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    std::size_t pos = 19;
    std::int64_t micros = 0;
    if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
        ++pos;
        const std::size_t start = pos;
        // Each digit is weighted by a falling power of ten in microseconds, so ".25" gives 200000
        // + 50000 = 250000. From the seventh digit the weight is 0, so later digits are read but
        // add nothing.
        std::int64_t scale = 100000;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            micros += (s[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start) return std::nullopt;
    }
    int offsetMinutes = 0;
    if (pos < s.size()) {
        if ((s[pos] == 'Z' || s[pos] == 'z') && pos + 1 == s.size()) {
            ++pos;
        } else if (s[pos] == '+' || s[pos] == '-') {
            const int sign = s[pos] == '+' ? 1 : -1;
            int oh, om;
            if (!digits(s, pos + 1, 2, oh)) return std::nullopt;
            // The colon is optional, so "+0530" and "+05:30" both give 330 minutes. That offset is
            // subtracted below, making 10:00+05:30 into 04:30 UTC.
            std::size_t p = pos + 3;
            if (p < s.size() && s[p] == ':') ++p;
            if (!digits(s, p, 2, om) || p + 2 != s.size() || oh > 23 || om > 59) return std::nullopt;
            offsetMinutes = sign * (oh * 60 + om);
            pos = s.size();
        } else {
            return std::nullopt;
        }
    }
    if (pos != s.size()) return std::nullopt;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    const std::time_t secs = timegm(&tm);
    using namespace std::chrono;
    return TimePoint(
        duration_cast<system_clock::duration>(seconds(secs) - minutes(offsetMinutes) + microseconds(micros)));
}

Json CloudSession::toJson() const {
    Json j = Json::object();
    j["access_token"] = accessToken;
    j["refresh_token"] = refreshToken;
    j["access_expires_at"] = utcIsoText(accessExpiresAt);
    j["refresh_expires_at"] = utcIsoText(refreshExpiresAt);
    j["store_id"] = storeId;
    j["user_id"] = userId;
    j["device_id"] = deviceId;
    return j;
}

CloudSession CloudSession::fromJson(const Json& j) {
    if (!j.is_object()) throw std::invalid_argument("cloud session: not a JSON object");
    CloudSession s;
    s.accessToken = textField(j, "access_token");
    s.refreshToken = textField(j, "refresh_token");
    s.accessExpiresAt = timeField(j, "access_expires_at");
    s.refreshExpiresAt = timeField(j, "refresh_expires_at");
    s.storeId = textField(j, "store_id");
    s.userId = textField(j, "user_id");
    s.deviceId = textField(j, "device_id");
    return s;
}

CloudSessionService::CloudSessionService(fs::path file, platform::SecretStore& secrets, Clock& clock)
    : file_(std::move(file)), secrets_(secrets), clock_(clock) {}

std::optional<CloudSession> CloudSessionService::load() noexcept {
    std::lock_guard lock(mutex_);
    try {
        // Clearing first means every failing path below leaves nothing held.
        session_.reset();
        const auto sealed = readSessionFile(file_);
        if (!sealed) return std::nullopt;
        const std::string text = secrets_.unprotect(*sealed);
        // A blank plaintext counts as no session, and the file is kept.
        if (trimWhiteSpace(text).empty()) return std::nullopt;
        CloudSession s = CloudSession::fromJson(Json::parse(text));
        // A removal error is ignored; the expired session is not returned either way.
        if (s.refreshExpiresAt < clock_.now()) {
            std::error_code ec;
            fs::remove(file_, ec);
            return std::nullopt;
        }
        session_ = s;
        return s;
    } catch (...) {
        session_.reset();
        return std::nullopt;
    }
}

// Takes no lock, because save and saveIfCurrent call it with mutex_ held and std::mutex is not
// recursive.
void CloudSessionService::store(const CloudSession& session) {
    try {
        platform::writeOwnerOnlyFile(file_, secrets_.protect(compactJson(session.toJson())));
    } catch (...) {
        // The cause may be anything down to the disk; the message stays the
        // same and holds nothing of the session.
        throw CloudSessionError(kSaveFailed);
    }
}

void CloudSessionService::save(const CloudSession& session) {
    std::lock_guard lock(mutex_);
    // Storing before assigning leaves session_ unchanged when store throws.
    store(session);
    session_ = session;
}

bool CloudSessionService::saveIfCurrent(const CloudSession& expected, const CloudSession& next) {
    std::lock_guard lock(mutex_);
    // Compares all seven fields through the defaulted ==, so a session already refreshed by
    // another request makes this return false.
    if (!session_ || !(*session_ == expected)) return false;
    store(next);
    session_ = next;
    return true;
}

void CloudSessionService::clear() {
    std::lock_guard lock(mutex_);
    // The reset comes before the removal, so a failed delete still forgets the session. A missing
    // file sets no error code.
    session_.reset();
    std::error_code ec;
    fs::remove(file_, ec);
    if (ec) throw std::system_error(ec, "cannot delete the cloud session file");
}

std::optional<CloudSession> CloudSessionService::session() const {
    std::lock_guard lock(mutex_);
    return session_;
}

}  // namespace tavlo
