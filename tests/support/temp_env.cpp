/*
 * TempDir makes a unique folder with mkdtemp and removes it with its content when destroyed.
 * ScopedEnv saves a variable's value, sets or unsets it, and puts back the old value or unsets it
 * at scope end. A gtest global environment, registered during static initialisation, points the
 * home and folder variables at one TempDir for the whole test program.
 */
#include "support/temp_env.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <stdexcept>

namespace tavlo::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "tavlo-test-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so the template must be a writable string.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing if removal fails.
    fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // old_ stays empty when the variable was unset, which makes the destructor unset it again.
    if (const char* v = std::getenv(name_.c_str())) old_ = v;
    if (value)
        setenv(name_.c_str(), value->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        setenv(name_.c_str(), old_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

namespace {

// Points every folder variable at one temporary home for the whole program.
class IsolatedHome : public ::testing::Environment {
public:
    void SetUp() override {
        home_ = std::make_unique<TempDir>();
        const std::string h = home_->path().string();
        setenv("HOME", h.c_str(), 1);
        setenv("APPDATA", (h + "/appdata").c_str(), 1);
        setenv("USERPROFILE", (h + "/profile").c_str(), 1);
        setenv("XDG_DATA_HOME", (h + "/.local/share").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (h + "/.config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (h + "/.cache").c_str(), 1);
        setenv("XDG_DOCUMENTS_DIR", (h + "/Documents").c_str(), 1);
    }
    void TearDown() override { home_.reset(); }

private:
    std::unique_ptr<TempDir> home_;
};

// gtest takes ownership of the environment; binding the call to a namespace-scope constant makes
// registration happen before main runs the tests.
const auto* const kIsolatedHome = ::testing::AddGlobalTestEnvironment(new IsolatedHome);

}  // namespace
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

unsigned modeOf(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    // A missing path also gives 0.
    if (ec || !std::filesystem::exists(status)) return 0;
    // Only the rwx bits are kept, e.g. 0600 for a file only its owner can read and write.
    return static_cast<unsigned>(status.permissions()) & 0777u;
}

}  // namespace tavlo::test
