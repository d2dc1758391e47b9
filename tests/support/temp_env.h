#pragma once
// Temporary folders for tests. Every test program that links this file has
// APPDATA, USERPROFILE, HOME and the XDG folders pointed at a temporary
// directory before the first test runs, so no test touches a real user's data.

#include <filesystem>
#include <optional>
#include <string>

namespace tavlo::test {

// A fresh directory removed with its content at the end of the scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Sets (or, with none, unsets) one environment variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// The whole content of a file as bytes (empty when it cannot be read).
std::string readFile(const std::filesystem::path& path);

// The permission bits of a file or folder (such as 0600), or 0 when it
// cannot be read.
unsigned modeOf(const std::filesystem::path& path);

}  // namespace tavlo::test
