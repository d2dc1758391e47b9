#include "platform/folders.h"

#include <cstdlib>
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
std::optional<std::string> nonEmpty(const EnvLookup& env, const std::string& name) {
    auto v = env(name);
    if (v && v->empty()) return std::nullopt;
    return v;
}
}  // namespace

fs::path dataFolder(const EnvLookup& env, const fs::path& workingDir) {
    if (auto appData = nonEmpty(env, "APPDATA")) return fs::path(*appData) / "Korvel" / "Data";
    if (auto xdg = nonEmpty(env, "XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute())
        return fs::path(*xdg) / "Korvel" / "Data";
    const fs::path home = nonEmpty(env, "HOME").value_or(workingDir.string());
    return home / ".local" / "share" / "Korvel" / "Data";
}

std::vector<fs::path> legacyDatabaseFiles(const fs::path& executableDir, const fs::path& workingDir) {
    std::vector<fs::path> out;
    if (!executableDir.empty()) {
        out.push_back(executableDir / "tavlo.db");
        out.push_back(executableDir / "data" / "tavlo.db");
    }
    out.push_back(workingDir / "tavlo.db");
    return out;
}

fs::path executableDir() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path();
}

fs::path cloudSessionFile(const EnvLookup& env, const fs::path& workingDir) {
    if (auto appData = nonEmpty(env, "APPDATA")) return fs::path(*appData) / "Korvel" / "cloud.session";
    if (auto xdg = nonEmpty(env, "XDG_CONFIG_HOME"); xdg && fs::path(*xdg).is_absolute())
        return fs::path(*xdg) / "Korvel" / "cloud.session";
    const fs::path home = nonEmpty(env, "HOME").value_or(workingDir.string());
    return home / ".config" / "Korvel" / "cloud.session";
}

}  // namespace tavlo::platform
