// End-to-end tests of the tavlo executable's start-up: started as a child
// process on the offscreen platform, with its data folder in a temporary place.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_env.h"

namespace tavlo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#ifdef TAVLO_APP_PATH
constexpr const char* kAppPath = TAVLO_APP_PATH;
#else
constexpr const char* kAppPath = nullptr;
#endif

// PRAGMA user_version of a file, read without changing it; -1 when it cannot
// be read.
int userVersionOf(const fs::path& file) {
    sqlite3* db = nullptr;
    int version = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            version = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return version;
}

class AppStartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kAppPath) GTEST_SKIP() << "the tavlo executable is not built (TAVLO_BUILD_UI off)";
    }

    // The environment of one run: offscreen, every folder variable inside tmp_,
    // APPDATA as given.
    Environment environment(const fs::path& appData) const {
        const fs::path home = tmp_.path() / "home";
        const fs::path runtime = tmp_.path() / "runtime";
        fs::create_directories(home);
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        Environment env = currentEnvironment();
        env = withVariable(env, "QT_QPA_PLATFORM", std::string("offscreen"));
        env = withVariable(env, "DISPLAY", std::nullopt);
        env = withVariable(env, "WAYLAND_DISPLAY", std::nullopt);
        env = withVariable(env, "HOME", home.string());
        env = withVariable(env, "APPDATA", appData.string());
        env = withVariable(env, "USERPROFILE", (home / "profile").string());
        env = withVariable(env, "XDG_DATA_HOME", (home / ".local/share").string());
        env = withVariable(env, "XDG_CONFIG_HOME", (home / ".config").string());
        env = withVariable(env, "XDG_CACHE_HOME", (home / ".cache").string());
        env = withVariable(env, "XDG_RUNTIME_DIR", runtime.string());
        return env;
    }

    ProcessOptions options(const fs::path& appData) const {
        ProcessOptions o;
        o.environment = environment(appData);
        o.workingDir = work_.path().string();  // no older tavlo.db to carry over here
        return o;
    }

    TempDir tmp_;
    TempDir work_;
};

TEST_F(AppStartupTest, StartsAndKeepsRunningWithANewStoreInTheDataFolder) {
    const fs::path appData = tmp_.path() / "appdata";
    const fs::path store = appData / "Korvel" / "Data" / "tavlo.db";

    ChildProcess app(kAppPath, {}, options(appData));
    const bool ended = app.waitForExit(2s);
    ASSERT_FALSE(ended) << "tavlo ended during start-up: " << app.result().describe();

    // The store exists at the current version while the program runs (read
    // again for a bounded while in case a loaded machine is still writing it).
    int version = userVersionOf(store);
    for (int i = 0; i < 50 && version != 11; ++i) {
        ASSERT_FALSE(app.waitForExit(100ms)) << "tavlo ended: " << app.result().describe();
        version = userVersionOf(store);
    }
    ASSERT_TRUE(fs::is_regular_file(store)) << store;
    EXPECT_EQ(version, 11);
    EXPECT_FALSE(app.finished()) << app.result().describe();

    app.terminate(5s);
    ASSERT_TRUE(app.finished()) << "tavlo did not end after SIGTERM and SIGKILL";
    EXPECT_FALSE(app.result().timedOut) << "tavlo ignored SIGTERM: " << app.result().describe();
    // Ended by the signal, or by an orderly exit in response to it.
    EXPECT_TRUE(app.result().termSignal == SIGTERM || (app.result().exited && app.result().exitCode == 0))
        << app.result().describe();
}

TEST_F(AppStartupTest, AStoreThatCannotBeOpenedEndsTheProgramWithItsCause) {
    // APPDATA under a regular file: the data folder cannot be created.
    const fs::path file = tmp_.path() / "plain-file";
    std::ofstream(file) << "in the way";
    // A tavlo.db that is not a store.
    const fs::path foreignAppData = tmp_.path() / "foreign";
    const fs::path foreignStore = foreignAppData / "Korvel" / "Data" / "tavlo.db";
    fs::create_directories(foreignStore.parent_path());
    const std::string foreignBytes = "this is not a database file, only some text long enough to read";
    std::ofstream(foreignStore, std::ios::binary) << foreignBytes;

    struct Case {
        fs::path appData;
        std::vector<std::string> causeMentions;
    };
    const std::vector<Case> cases = {
        {file / "appdata", {(file / "appdata" / "Korvel" / "Data").string(), "Not a directory"}},
        {foreignAppData, {"not a database"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.appData.string());
        ChildProcess app(kAppPath, {}, options(c.appData));
        ASSERT_TRUE(app.waitForExit(10s)) << "tavlo kept running without a store: " << app.result().describe();
        const ProcessResult& r = app.result();
        EXPECT_TRUE(r.exited) << r.describe();
        EXPECT_NE(r.exitCode, 0) << r.describe();
        for (const auto& m : c.causeMentions) EXPECT_NE(r.err.find(m), std::string::npos) << m << " in:\n" << r.err;
    }
    // Nothing in the way was changed.
    EXPECT_TRUE(fs::is_regular_file(file));
    std::ifstream in(foreignStore, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), foreignBytes);
}

}  // namespace
}  // namespace tavlo::test
