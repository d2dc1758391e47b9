/*
 * Works out where the program's files live for the current user, from environment variables read
 * through an injectable EnvLookup so tests can supply their own. Each folder function tries a
 * fixed chain: the APPDATA/USERPROFILE variable, then an absolute XDG variable, then a path under
 * HOME, with the working directory standing in for HOME. documentsFolder also reads the XDG
 * user-dirs.dirs file. The file also flushes files and folders to disk with fsync, lists older
 * database locations and finds the running executable's folder.
 */
#include "platform/folders.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace tavlo::platform {

namespace fs = std::filesystem;

EnvLookup processEnvironment() {
    return [](const std::string& name) -> std::optional<std::string> {
        const char* v = std::getenv(name.c_str());
        if (!v) return std::nullopt;
        return std::string(v);
    };
}

namespace {
// Treats a variable that is set but empty the same as an unset one.
std::optional<std::string> nonEmpty(const EnvLookup& env, const std::string& name) {
    auto v = env(name);
    if (v && v->empty()) return std::nullopt;
    return v;
}
}  // namespace

fs::path dataFolder(const EnvLookup& env, const fs::path& workingDir) {
    // APPDATA is used as given; unlike the XDG variables, it is not required to be absolute.
    if (auto appData = nonEmpty(env, "APPDATA")) return fs::path(*appData) / "Korvel" / "Data";
    if (auto xdg = nonEmpty(env, "XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute())
        return fs::path(*xdg) / "Korvel" / "Data";
    const fs::path home = nonEmpty(env, "HOME").value_or(workingDir.string());
    return home / ".local" / "share" / "Korvel" / "Data";
}

namespace {

// The XDG_DOCUMENTS_DIR entry of a user-dirs.dirs file: a quoted absolute path
// or one starting with $HOME. None when the file or a usable entry is missing.
std::optional<fs::path> userDirsDocuments(const fs::path& file, const fs::path& home) {
    // A file that is missing or cannot be opened gives none, so the caller falls back to
    // $HOME/Documents.
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::optional<fs::path> found;
    std::string line;
    while (std::getline(in, line)) {
        std::string_view v(line);
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
        constexpr std::string_view key = "XDG_DOCUMENTS_DIR=";
        if (v.substr(0, key.size()) != key) continue;
        v.remove_prefix(key.size());
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.remove_suffix(1);
        // Only a double-quoted value is accepted; unquoted lines are skipped.
        if (v.size() < 2 || v.front() != '"' || v.back() != '"') continue;
        v = v.substr(1, v.size() - 2);
        constexpr std::string_view homeVar = "$HOME";
        fs::path p;
        // Matches "$HOME" alone or followed by "/", so "$HOMEDIR/x" is rejected. Example:
        // "$HOME//Docs" drops the leading slashes and gives home/Docs; a bare "$HOME" gives home
        // itself.
        if (v.substr(0, homeVar.size()) == homeVar && (v.size() == homeVar.size() || v[homeVar.size()] == '/')) {
            std::string_view rest = v.substr(homeVar.size());
            while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
            p = rest.empty() ? home : home / fs::path(std::string(rest));
        } else if (!v.empty() && v.front() == '/') {
            p = fs::path(std::string(v));
        } else {
            continue;
        }
        found = p;  // the last entry wins, as in the XDG tools
    }
    return found;
}

}  // namespace

fs::path documentsFolder(const EnvLookup& env, const fs::path& workingDir) {
    if (auto profile = nonEmpty(env, "USERPROFILE")) return fs::path(*profile) / "Documents" / "Korvel";
    const fs::path home = nonEmpty(env, "HOME").value_or(workingDir.string());
    if (auto xdg = nonEmpty(env, "XDG_DOCUMENTS_DIR"); xdg && fs::path(*xdg).is_absolute())
        return fs::path(*xdg) / "Korvel";
    fs::path config = home / ".config";
    // A relative XDG_CONFIG_HOME is ignored and $HOME/.config is kept.
    if (auto c = nonEmpty(env, "XDG_CONFIG_HOME"); c && fs::path(*c).is_absolute()) config = *c;
    if (auto docs = userDirsDocuments(config / "user-dirs.dirs", home)) return *docs / "Korvel";
    return home / "Documents" / "Korvel";
}

fs::path documentsFolderForThisProcess() {
    std::error_code ec;
    // A failing current_path leaves an empty path, which then stands in for a missing HOME.
    return documentsFolder(processEnvironment(), fs::current_path(ec));
}

namespace {
void syncPath(const fs::path& p, int flags) {
    // O_CLOEXEC keeps the descriptor from passing into child processes.
    const int fd = ::open(p.c_str(), flags | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + p.string() + ": " + std::strerror(errno));
    const int rc = ::fsync(fd);
    // errno is saved before close(), which may overwrite it.
    const int err = errno;
    ::close(fd);
    if (rc != 0) throw std::runtime_error("cannot write " + p.string() + " to disk: " + std::strerror(err));
}
}  // namespace

void syncToDisk(const fs::path& file) { syncPath(file, O_RDONLY); }

void syncFolderToDisk(const fs::path& folder) { syncPath(folder, O_RDONLY | O_DIRECTORY); }

std::vector<fs::path> legacyDatabaseFiles(const fs::path& executableDir, const fs::path& workingDir) {
    std::vector<fs::path> out;
    // An empty executable folder drops its two entries, leaving only the working-directory file.
    if (!executableDir.empty()) {
        out.push_back(executableDir / "tavlo.db");
        out.push_back(executableDir / "data" / "tavlo.db");
    }
    out.push_back(workingDir / "tavlo.db");
    return out;
}

fs::path executableDir() {
    std::error_code ec;
    // Reads the Linux /proc link to the running binary; any error gives an empty path.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path();
}

fs::path cloudSessionFile(const EnvLookup& env, const fs::path& workingDir) {
    // Follows the same fallback chain as dataFolder, but under the configuration home.
    if (auto appData = nonEmpty(env, "APPDATA")) return fs::path(*appData) / "Korvel" / "cloud.session";
    if (auto xdg = nonEmpty(env, "XDG_CONFIG_HOME"); xdg && fs::path(*xdg).is_absolute())
        return fs::path(*xdg) / "Korvel" / "cloud.session";
    const fs::path home = nonEmpty(env, "HOME").value_or(workingDir.string());
    return home / ".config" / "Korvel" / "cloud.session";
}

}  // namespace tavlo::platform
