// The administration commands of tavlo-cloud: one JSON object each, clear
// refusals, no secret in any output.

#include <gtest/gtest.h>

#include "e2e/cloud_support.h"
#include "support/temp_env.h"

namespace tavlo::test::cloud {
namespace {

// Puts `--db PATH` ahead of the command's own arguments and sends `input` on standard input.
// Unlike admin(), it checks neither the exit status nor the output, so tests can inspect runs that
// are meant to fail. Each run is allowed 60 seconds.
ProcessResult run(const fs::path& db, const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> all = {"--db", db.string()};
    all.insert(all.end(), args.begin(), args.end());
    ProcessOptions options;
    options.input = input;
    return runProcess(TAVLO_CLOUD_PATH, all, std::move(options), std::chrono::seconds(60));
}

TEST(CloudAdmin, StoresUsersAndTheListWithoutSecrets) {
    TempDir tmp;
    // The database sits under a folder that does not exist yet, and the test expects create-store
    // to succeed there, so the command has to create the parent folders itself.
    const fs::path db = tmp.path() / "nested" / "cloud.db";
    // The name is padded with spaces, and the check below expects it to be stored trimmed.
    const Json store = admin(db, {"create-store", "--name", "  متجر الحي  ", "--max-devices", "4"});
    EXPECT_EQ(store.value("name", ""), "متجر الحي");
    EXPECT_EQ(store.value("maxDevices", 0), 4);
    const std::string id = store.value("storeId", "");
    // The store id must have 36 characters, the length of a hyphenated UUID in text form. On
    // failure the whole answer is printed.
    ASSERT_EQ(id.size(), 36u) << store.dump();
    // The password arrives on standard input with a trailing newline. The login below uses it
    // without the newline, so the command must drop that newline.
    const Json user = admin(db, {"add-user", "--store", id, "--username", "salma", "--password-stdin", "--role",
                                 "cashier"},
                            "a secret phrase\n");
    EXPECT_EQ(user.value("role", ""), "cashier");

    // Uses run() rather than admin() so the raw text can be searched for secrets before it is
    // parsed.
    const ProcessResult listed = run(db, {"list"});
    ASSERT_TRUE(listed.exited && listed.exitCode == 0) << listed.describe();
    EXPECT_EQ(listed.out.find("a secret phrase"), std::string::npos);
    EXPECT_EQ(listed.out.find("120000:"), std::string::npos) << "a password hash is listed";
    const Json list = Json::parse(listed.out);
    ASSERT_EQ(list["stores"].size(), 1u);
    // The expected user entry has exactly these four keys. createdAt is copied from the actual
    // answer because its value cannot be predicted, so an extra key such as a hash still makes the
    // comparison fail.
    EXPECT_EQ(list["stores"][0]["users"][0], (Json{{"id", user["userId"]},
                                                   {"username", "salma"},
                                                   {"role", "cashier"},
                                                   {"createdAt", list["stores"][0]["users"][0]["createdAt"]}}));
    // The password read from standard input is the one that signs in.
    CloudServer server(db);
    // The server opens the same database after the admin commands have ended, so it sees the store
    // and user they wrote.
    httplib::Client c("127.0.0.1", server.port());
    const auto r = c.Post("/api/store/auth/login",
                          Json{{"storeId", id}, {"username", "salma"}, {"password", "a secret phrase"},
                               {"deviceCode", "c"}, {"installationUuid", "i"}}
                              .dump(),
                          "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
}

TEST(CloudAdmin, RefusalsSayWhatIsWrong) {
    TempDir tmp;
    const fs::path db = tmp.path() / "cloud.db";
    // The store allows one device, and the owner added here is what makes the duplicate-name case
    // below a refusal.
    const std::string id = admin(db, {"create-store", "--name", "متجر", "--max-devices", "1"}).value("storeId", "");
    admin(db, {"add-user", "--store", id, "--username", "owner", "--password", "pw", "--role", "owner"});
    // Each case holds its arguments, the expected exit status and a text that the first error line
    // must contain. Status 2 goes with malformed usage, and 1 with well-formed commands that the
    // stored data refuses.
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const std::vector<Case> cases = {
        {{"create-store", "--name", "x", "--max-devices", "0"}, 2, "--max-devices must be a whole number"},
        {{"create-store", "--name", " ", "--max-devices", "2"}, 2, "--name must be 1 to 200 characters"},
        {{"create-store", "--name", "\xD8", "--max-devices", "2"}, 2, "--name must be 1 to 200 characters"},
        {{"create-store", "--name", "x"}, 2, "--max-devices is required"},
        {{"add-user", "--store", id, "--username", "owner", "--password", "x", "--role", "owner"}, 1,
         "the store already has a user of this name"},
        {{"add-user", "--store", "nope", "--username", "u", "--password", "x", "--role", "owner"}, 1,
         "no store has this id"},
        {{"add-user", "--store", id, "--username", "u", "--password", "x", "--role", "admin"}, 2,
         "--role must be owner or cashier"},
        {{"add-user", "--store", id, "--username", "u", "--role", "owner"}, 2, "give the password with --password"},
        {{"serve", "--listen", "127.0.0.1"}, 2, "--listen must be HOST:PORT"},
        {{"drop-everything"}, 2, "unknown command drop-everything"},
    };
    for (const Case& c : cases) {
        const ProcessResult r = run(db, c.args);
        EXPECT_TRUE(r.exited && r.exitCode == c.status) << c.message << ": " << r.describe();
        // A refusal must leave standard output empty, so nothing can be mistaken for a result.
        EXPECT_EQ(r.out, "") << c.message;
        const auto first = outputLines(r.err);
        ASSERT_FALSE(first.empty()) << c.message;
        // Only the first line of standard error is read as the JSON error object, and it is parsed
        // without exceptions.
        const Json error = Json::parse(first[0], nullptr, false);
        EXPECT_NE(error.value("error", "").find(c.message), std::string::npos) << r.err;
    }
    // After all the refused commands the store still holds just the owner, so no refused add-user
    // wrote a user.
    EXPECT_EQ(admin(db, {"list"})["stores"][0]["users"].size(), 1u);
}

}  // namespace
}  // namespace tavlo::test::cloud
