// The cloud session: its JSON form, the stored file, the expiry rule.

#include "sync/cloud_session.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/sync_test_support.h"
#include "platform/folders.h"
#include "platform/secret_store.h"
#include "support/temp_env.h"

namespace tavlo::test {
namespace {

namespace fs = std::filesystem;

// Tests the session value's JSON form, the ISO time parser, the service that saves and loads a
// session through a secret store, and the function that picks the session file's location. The
// SessionFiles fixture puts a temporary folder, a manual clock and a file-key secret store tied to
// a machine-id file behind one CloudSessionService. Most service tests then build a second service
// over the same file, so what they check is what a fresh load reads from disk and not what the
// first service holds. Failed loads answer an empty optional rather than throwing, and the refresh
// expiry, not the access expiry, decides whether a stored session survives a load.
TEST(CloudSession, JsonHasTheSevenKeysInOrderAndReadsBack) {
    CloudSession s = testSession("a-tok", "r-tok");
    s.accessExpiresAt = fixedTime();
    const Json j = s.toJson();
    std::vector<std::string> keys;
    // items() walks the object in its stored order, and the expected list is not alphabetical, so
    // comparing vectors checks the key order as well as the names.
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"access_token", "refresh_token", "access_expires_at",
                                              "refresh_expires_at", "store_id", "user_id", "device_id"}));
    // The expiry is written as UTC text with six fractional digits and a trailing Z.
    EXPECT_EQ(j["access_expires_at"], "2025-03-14T09:26:53.589793Z");
    // Equality after the round trip needs fromJson to rebuild every field, including the
    // sub-second part of the expiry time.
    EXPECT_EQ(CloudSession::fromJson(j), s);
}

TEST(CloudSession, FromJsonRefusesMissingOrWrongFieldsWithoutShowingValues) {
    // Both tokens contain "SECRET" so the catch block below can check that no error message echoes
    // a field's value.
    const Json good = testSession("tok-SECRET", "ref-SECRET").toJson();
    for (const char* key : {"access_token", "refresh_token", "access_expires_at", "refresh_expires_at", "store_id",
                            "user_id", "device_id"}) {
        // Each of the 7 keys is tried with null, a number and a non-time string, which makes 21
        // variants before the skip below.
        for (const Json& bad : {Json(nullptr), Json(5), Json("not a time")}) {
            Json j = good;
            j[key] = bad;
            // Any string is valid for the five non-expiry keys, so only null and the number must
            // be refused there; the 5 skips leave 16 variants that fromJson must reject.
            if (bad.is_string() && std::string(key).find("expires") == std::string::npos) continue;  // text is fine
            try {
                CloudSession::fromJson(j);
                // Reached only when fromJson accepted the bad value without throwing.
                ADD_FAILURE() << key << " accepted " << bad.dump();
            } catch (const std::invalid_argument& e) {
                // The message must name the offending key, while the next check keeps any token
                // text out of it.
                EXPECT_NE(std::string(e.what()).find(key), std::string::npos);
                EXPECT_EQ(std::string(e.what()).find("SECRET"), std::string::npos);
            }
        }
    }
}

// Accepted forms are normalised to UTC with at least three fractional digits, and longer fractions
// are cut to six digits without rounding: .123456789 becomes .123456. An offset is subtracted
// (11:07+02:00 and 04:37-0430 both give 09:07), the colon in an offset is optional, and text with
// no zone is taken as UTC.
TEST(CloudSession, IsoTimesInTheFormsTheServiceMaySend) {
    const struct {
        const char* text;
        const char* utc;
    } cases[] = {
        {"2026-03-05T09:07:00Z", "2026-03-05T09:07:00.000Z"},
        {"2026-03-05T09:07:00.5Z", "2026-03-05T09:07:00.500Z"},
        {"2026-03-05T09:07:00.123456789Z", "2026-03-05T09:07:00.123456Z"},
        {"2026-03-05T11:07:00+02:00", "2026-03-05T09:07:00.000Z"},
        {"2026-03-05T04:37:00-0430", "2026-03-05T09:07:00.000Z"},
        {"2026-03-05T09:07:00", "2026-03-05T09:07:00.000Z"},
    };
    for (const auto& c : cases) {
        const auto t = parseIsoTime(c.text);
        ASSERT_TRUE(t) << c.text;
        EXPECT_EQ(utcIsoText(*t), c.utc) << c.text;
    }
    // Refused: empty text, a date alone, month 13, text after the Z, a dot with no digits, a word,
    // and an offset with a one-digit hour.
    for (const char* bad : {"", "2026-03-05", "2026-13-05T09:07:00Z", "2026-03-05T09:07:00Zx", "2026-03-05T09:07:00.Z",
                            "tomorrow", "2026-03-05T09:07:00+2"})
        EXPECT_FALSE(parseIsoTime(bad)) << bad;
}

// Members are built in declaration order, so the file path and the secret store exist before the
// service that takes them. The machine-id file is written only in the constructor body, after the
// store is built, so the store must not need it until it protects or opens data.
struct SessionFiles {
    TempDir dir;
    ManualClock clock{fixedTime()};
    fs::path file = dir.path() / "Korvel" / "cloud.session";
    // The key file sits in the same folder as the session file, and the store takes a list of
    // machine-id paths as the identity it binds the key to.
    platform::FileKeySecretStore secrets{dir.path() / "Korvel" / "cloud.key", {dir.path() / "machine-id"}};
    CloudSessionService service{file, secrets, clock};
    SessionFiles() { std::ofstream(dir.path() / "machine-id") << "0123456789abcdef0123456789abcdef\n"; }
};

TEST(CloudSessionService, SavedSessionLoadsBackFromAnOwnerOnlyFile) {
    SessionFiles f;
    // No file exists before the first save, so load answers empty.
    EXPECT_FALSE(f.service.load());
    const CloudSession s = testSession("tok-visible?", "ref-visible?");
    f.service.save(s);
    EXPECT_EQ(f.service.session(), s);
    // The session and key files are readable and writable by the owner alone, and their folder is
    // open to the owner alone.
    EXPECT_EQ(modeOf(f.file), 0600u);
    EXPECT_EQ(modeOf(f.file.parent_path()), 0700u);
    EXPECT_EQ(modeOf(f.secrets.keyFile()), 0600u);
    const std::string stored = readFile(f.file);
    // Neither a token nor the store id appears in the stored bytes, so the whole JSON is protected
    // and not just the token fields.
    EXPECT_EQ(stored.find("tok-visible?"), std::string::npos);  // not in the clear
    EXPECT_EQ(stored.find("store-1"), std::string::npos);

    // A fresh service holds nothing, so the session it answers can only have come from the file.
    CloudSessionService again(f.file, f.secrets, f.clock);
    EXPECT_EQ(again.load(), s);
    EXPECT_EQ(again.session(), s);
}

TEST(CloudSessionService, RefreshExpiryDecidesAtLoad) {
    struct Case {
        const char* name;
        std::chrono::seconds refreshExpiryFromNow;
        bool kept;
    };
    // The refresh expiry is one second before the clock, exactly at it, and a minute after it; a
    // session whose expiry equals the current time is still kept.
    for (const Case& c : {Case{"passed", std::chrono::seconds(-1), false}, Case{"now", std::chrono::seconds(0), true},
                          Case{"ahead", std::chrono::seconds(60), true}}) {
        SCOPED_TRACE(c.name);
        SessionFiles f;
        CloudSession s = testSession();
        // An access expiry five hours in the past does not make the session be dropped.
        s.accessExpiresAt = fixedTime() - std::chrono::hours(5);  // never consulted
        s.refreshExpiresAt = fixedTime() + c.refreshExpiryFromNow;
        f.service.save(s);
        CloudSessionService later(f.file, f.secrets, f.clock);
        EXPECT_EQ(later.load().has_value(), c.kept);
        EXPECT_EQ(later.session().has_value(), c.kept);
        // An expired session is deleted from disk during the load as well as being refused.
        EXPECT_EQ(fs::exists(f.file), c.kept);
    }
}

TEST(CloudSessionService, UnreadableFileIsNoSessionAndStaysInPlace) {
    SessionFiles f;
    f.service.save(testSession());
    const std::string good = readFile(f.file);

    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"damaged", good.substr(0, good.size() - 1) + char(good.back() ^ 1)},
        {"plain JSON", compactJson(testSession().toJson())},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(f.file, std::ios::binary | std::ios::trunc) << c.bytes;
        CloudSessionService reader(f.file, f.secrets, f.clock);
        EXPECT_FALSE(reader.load());
        // An unreadable file is left byte for byte as it was, unlike an expired session, which is
        // deleted.
        EXPECT_EQ(readFile(f.file), c.bytes);
    }
    // Blank or broken JSON inside valid protection: no session either.
    for (const std::string text : {"   \n", "{\"access_token\":1}", "[]"}) {
        // These texts are protected with the right key, so opening succeeds and the refusal has to
        // come from parsing or field checks: blank text, an object with a number for a token, and
        // an array.
        std::ofstream(f.file, std::ios::binary | std::ios::trunc) << f.secrets.protect(text);
        CloudSessionService reader(f.file, f.secrets, f.clock);
        EXPECT_FALSE(reader.load()) << text;
        EXPECT_TRUE(fs::exists(f.file));
    }
}

TEST(CloudSessionService, CopyIsUnreadableWithAnotherKeyOrOnAnotherMachine) {
    SessionFiles f;
    f.service.save(testSession());

    // Another user's key (or a key made anew) cannot open it.
    TempDir other;
    // The machine identity is the same as the original store's, but the key file is a different
    // one.
    platform::FileKeySecretStore otherKey(other.path() / "cloud.key", {f.dir.path() / "machine-id"});
    // protect creates the key file on first use, so the load below meets a key that exists but
    // does not match.
    otherKey.protect("x");  // makes that key
    CloudSessionService withOtherKey(f.file, otherKey, f.clock);
    EXPECT_FALSE(withOtherKey.load());

    // The same key file on a machine with another identity cannot either.
    std::ofstream(other.path() / "machine-id") << "fedcba9876543210fedcba9876543210\n";
    // The original key file is reused with a different machine-id, so a load that fails here shows
    // the machine identity takes part in opening the file.
    platform::FileKeySecretStore otherMachine(f.secrets.keyFile(), {other.path() / "machine-id"});
    CloudSessionService onOtherMachine(f.file, otherMachine, f.clock);
    EXPECT_FALSE(onOtherMachine.load());

    // The original key and identity still open the file, so the failed attempts above neither
    // changed nor removed it.
    CloudSessionService here(f.file, f.secrets, f.clock);
    EXPECT_TRUE(here.load());
}

TEST(CloudSessionService, SaveFailureKeepsTheHeldSessionAndShowsNoToken) {
    SessionFiles f;
    const CloudSession first = testSession("tok-first", "ref-first");
    f.service.save(first);
    // A folder where the file should be: the replace fails.
    fs::remove(f.file);
    // A non-empty folder now sits at the session file's path, so replacing it with the new content
    // fails.
    fs::create_directories(f.file / "inside");
    try {
        f.service.save(testSession("tok-SECOND", "ref-SECOND"));
        ADD_FAILURE() << "saved";
    } catch (const CloudSessionError& e) {
        // The error carries a fixed message and no token text.
        EXPECT_STREQ(e.what(), "تعذر حفظ جلسة السحابة بأمان");
    }
    // The held session stays the first one, so the in-memory value changes only after the file has
    // been written.
    EXPECT_EQ(f.service.session(), first);
    // Saving writes through a temporary file whose name contains ".tmp-", and a failed save must
    // remove it.
    for (const auto& entry : fs::directory_iterator(f.file.parent_path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << "left " << entry.path();
}

TEST(CloudSessionService, ClearDeletesTheFileAndForgets) {
    SessionFiles f;
    f.service.save(testSession());
    f.service.clear();
    EXPECT_FALSE(f.service.session());
    EXPECT_FALSE(fs::exists(f.file));
    // A second clear, with no file left, does not throw.
    f.service.clear();  // nothing left to delete
    EXPECT_FALSE(CloudSessionService(f.file, f.secrets, f.clock).load());
}

TEST(CloudSessionService, SaveIfCurrentStoresOnlyOverTheExpectedSession) {
    SessionFiles f;
    const CloudSession a = testSession("a", "ra"), b = testSession("b", "rb"), c = testSession("c", "rc");
    // saveIfCurrent(expected, next) returns false when nothing is held, and it writes no file.
    EXPECT_FALSE(f.service.saveIfCurrent(a, b));  // none held
    EXPECT_FALSE(fs::exists(f.file));
    f.service.save(a);
    // The held session is a, so b replaces it both in memory and on disk.
    EXPECT_TRUE(f.service.saveIfCurrent(a, b));
    // Now b is held, so a no longer matches; c is not written and b stays both held and stored.
    EXPECT_FALSE(f.service.saveIfCurrent(a, c));
    EXPECT_EQ(f.service.session(), b);
    EXPECT_EQ(CloudSessionService(f.file, f.secrets, f.clock).load(), b);
}

TEST(CloudSessionFile, FolderFollowsTheEnvironment) {
    const struct {
        std::map<std::string, std::string> env;
        const char* expected;
    } cases[] = {
        {{{"APPDATA", "/a"}, {"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}}, "/a/Korvel/cloud.session"},
        {{{"APPDATA", ""}, {"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}}, "/x/Korvel/cloud.session"},
        {{{"XDG_CONFIG_HOME", "relative"}, {"HOME", "/h"}}, "/h/.config/Korvel/cloud.session"},
        {{{"HOME", "/h"}}, "/h/.config/Korvel/cloud.session"},
        {{}, "/work/.config/Korvel/cloud.session"},
    };
    for (const auto& c : cases) {
        // A name missing from the map answers nullopt, which is not the same as the empty string
        // set in the second case.
        const auto env = [&](const std::string& name) -> std::optional<std::string> {
            const auto it = c.env.find(name);
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        };
        EXPECT_EQ(platform::cloudSessionFile(env, "/work"), fs::path(c.expected));
    }
}

}  // namespace
}  // namespace tavlo::test
