#include "platform/desktop_services.h"

#include <vector>

#include "platform/process_launch.h"

namespace tavlo::platform {

namespace fs = std::filesystem;

std::string fileUri(const fs::path& file) {
    std::error_code ec;
    fs::path absolute = fs::absolute(file, ec);
    if (ec) absolute = file;
    static const char* hex = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : absolute.lexically_normal().string()) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

void XdgDesktopServices::openWithDefaultHandler(const fs::path& file) {
    // The path goes to xdg-open as one argument; an absolute path cannot be
    // taken for an option.
    std::error_code ec;
    const fs::path absolute = fs::absolute(file, ec);
    startDetached({"xdg-open", (ec ? file : absolute).string()});
}

void XdgDesktopServices::showInFileManager(const fs::path& file) {
    const std::string uri = fileUri(file);
    const auto env = processEnvironment();
    // The GVariant text form of the call's arguments: the URI has no quote or
    // backslash (see fileUri), so it cannot leave its string literal.
    if (findOnPath("gdbus", env)) {
        const auto r = runAndWait({"gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1",
                                   "--object-path", "/org/freedesktop/FileManager1", "--method",
                                   "org.freedesktop.FileManager1.ShowItems", "['" + uri + "']", "''"},
                                  dbusLimit_);
        if (r.exited && r.exitCode == 0) return;
    } else if (findOnPath("dbus-send", env)) {
        // dbus-send splits array items at commas; the URI has none.
        const auto r = runAndWait({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.FileManager1",
                                   "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems",
                                   "array:string:" + uri, "string:"},
                                  dbusLimit_);
        if (r.exited && r.exitCode == 0) return;
    }
    std::error_code ec;
    const fs::path absolute = fs::absolute(file, ec);
    openWithDefaultHandler((ec ? file : absolute).parent_path());
}

}  // namespace tavlo::platform
