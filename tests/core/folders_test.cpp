// Where the data folder is, under each combination of environment variables,
// and the order in which older database files are looked for.

#include <gtest/gtest.h>

#include <map>

#include "platform/folders.h"

namespace tavlo::test {
namespace {

namespace fs = std::filesystem;
using platform::dataFolder;

// Wraps a fixed map as the environment lookup that dataFolder takes, so the test never reads the
// real process environment. The lambda captures the map by value, so the returned function stays
// usable after the caller's map is gone.
platform::EnvLookup envOf(std::map<std::string, std::string> vars) {
    return [vars](const std::string& name) -> std::optional<std::string> {
        const auto it = vars.find(name);
        // A name missing from the map reads as unset (nullopt), which differs from a name present
        // with an empty value. The empty-value cases below check that both lead to the same
        // result.
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

TEST(Folders, DataFolderFollowsTheEnvironment) {
    // The working directory is passed in rather than read, so the cases with no usable variable
    // can expect an exact path under it.
    const fs::path cwd = "/work/shop";
    struct Case {
        const char* what;
        std::map<std::string, std::string> env;
        fs::path expected;
    };
    const Case cases[] = {
        {"APPDATA wins over everything", {{"APPDATA", "/a"}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}},
         "/a/Korvel/Data"},
        {"APPDATA alone", {{"APPDATA", "/a"}}, "/a/Korvel/Data"},
        {"XDG_DATA_HOME without APPDATA", {{"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, "/x/Korvel/Data"},
        {"USERPROFILE does not place the data folder", {{"USERPROFILE", "/u"}, {"HOME", "/h"}},
         "/h/.local/share/Korvel/Data"},
        {"HOME only", {{"HOME", "/h"}}, "/h/.local/share/Korvel/Data"},
        {"empty APPDATA counts as unset", {{"APPDATA", ""}, {"HOME", "/h"}}, "/h/.local/share/Korvel/Data"},
        {"empty XDG_DATA_HOME counts as unset", {{"XDG_DATA_HOME", ""}, {"HOME", "/h"}}, "/h/.local/share/Korvel/Data"},
        {"relative XDG_DATA_HOME is ignored", {{"XDG_DATA_HOME", "rel/dir"}, {"HOME", "/h"}},
         "/h/.local/share/Korvel/Data"},
        {"nothing set: the working directory", {}, "/work/shop/.local/share/Korvel/Data"},
        {"empty HOME: the working directory", {{"HOME", ""}}, "/work/shop/.local/share/Korvel/Data"},
    };
    // Each case's label is streamed into the failure message so a mismatch names the combination
    // that broke. Together the cases fix the order: non-empty APPDATA, then non-empty absolute
    // XDG_DATA_HOME, then HOME with .local/share, then the working directory in HOME's place.
    for (const auto& c : cases) EXPECT_EQ(dataFolder(envOf(c.env), cwd), c.expected) << c.what;
}

TEST(Folders, OlderFilesAreTriedBesideTheProgramThenItsDataFolderThenTheWorkingDirectory) {
    // With a non-empty program folder there are three candidates, in order: the folder itself, its
    // data subfolder, then the file under the second argument.
    EXPECT_EQ(platform::legacyDatabaseFiles("/opt/tavlo/bin", "/home/s"),
              (std::vector<fs::path>{"/opt/tavlo/bin/tavlo.db", "/opt/tavlo/bin/data/tavlo.db", "/home/s/tavlo.db"}));
    // An empty program folder drops both program-relative candidates, leaving only the one under
    // the second argument.
    EXPECT_EQ(platform::legacyDatabaseFiles("", "/home/s"), (std::vector<fs::path>{"/home/s/tavlo.db"}));
}

TEST(Folders, ExecutableDirIsTheFolderOfThisProgram) {
    const fs::path dir = platform::executableDir();
    ASSERT_FALSE(dir.empty());
    // Checks against the real test binary, so this test depends on the executable being named
    // tavlo_core_tests.
    EXPECT_TRUE(fs::exists(dir / "tavlo_core_tests"));
}

}  // namespace
}  // namespace tavlo::test
