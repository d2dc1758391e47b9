// End-to-end tests of the tavlo executable's start-up: started as a child
// process on the offscreen platform, with its data folder in a temporary place.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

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

    // The store exists at the current version while the program runs.
    ASSERT_TRUE(fs::is_regular_file(store)) << store;
    EXPECT_EQ(userVersionOf(store), 11);

    app.terminate(5s);
    ASSERT_TRUE(app.finished()) << "tavlo did not end after SIGTERM and SIGKILL";
    EXPECT_FALSE(app.result().timedOut) << "tavlo ignored SIGTERM: " << app.result().describe();
    // Ended by the signal, or by an orderly exit in response to it.
    EXPECT_TRUE(app.result().termSignal == SIGTERM || (app.result().exited && app.result().exitCode == 0))
        << app.result().describe();
}

TEST_F(AppStartupTest, AStoreThatCannotBeCreatedEndsTheProgramWithItsCause) {
    const fs::path file = tmp_.path() / "plain-file";
    std::ofstream(file) << "in the way";
    const fs::path appData = file / "appdata";

    ChildProcess app(kAppPath, {}, options(appData));
    ASSERT_TRUE(app.waitForExit(10s)) << "tavlo kept running without a store: " << app.result().describe();
    const ProcessResult& r = app.result();
    EXPECT_TRUE(r.exited) << r.describe();
    EXPECT_NE(r.exitCode, 0) << r.describe();
    // The cause names the folder that could not be made and why.
    EXPECT_NE(r.err.find((appData / "Korvel" / "Data").string()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Not a directory"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_regular_file(file));
}

}  // namespace
}  // namespace tavlo::test
