#include "platform/desktop_services.h"

#include <stdexcept>
#include <vector>

#include "platform/process_launch.h"
#include "util/percent_encoding.h"

namespace tavlo::platform {

namespace fs = std::filesystem;

std::string fileUri(const fs::path& file) {
    std::error_code ec;
    fs::path absolute = fs::absolute(file, ec);
    if (ec) absolute = file;
    // "/" stays as it is: the path's separators are the URI's.
    return "file://" + percentEncode(absolute.lexically_normal().string(), "/");
}

void XdgDesktopServices::openWithDefaultHandler(const fs::path& file) {
    // The path goes to xdg-open as one argument; an absolute path cannot be
    // taken for an option.
    std::error_code ec;
    const fs::path absolute = fs::absolute(file, ec);
    startDetached({"xdg-open", (ec ? file : absolute).string()});
}

bool isWebAddress(const std::string& url) {
    std::string lower;
    for (char c : url.substr(0, 8)) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    std::size_t hostAt = 0;
    if (lower.rfind("https://", 0) == 0) hostAt = 8;
    else if (lower.rfind("http://", 0) == 0) hostAt = 7;
    else return false;
    if (url.size() <= hostAt || url[hostAt] == '/') return false;
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7F) return false;
    return true;
}

void XdgDesktopServices::openWebAddress(const std::string& url) {
    if (!isWebAddress(url)) throw std::invalid_argument("not a web address: " + url);
    startDetached({"xdg-open", url});
}

void XdgDesktopServices::showInFileManager(const fs::path& file) {
    const std::string uri = fileUri(file);
    const auto env = processEnvironment();
    // The GVariant text form of the call's arguments: the URI has no quote or
    // backslash (see fileUri), so it cannot leave its string literal.
    std::vector<std::string> call;
    if (findOnPath("gdbus", env))
        call = {"gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
                "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems",
                "['" + uri + "']", "''"};
    else if (findOnPath("dbus-send", env))
        // dbus-send splits array items at commas; the URI has none.
        call = {"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.FileManager1",
                "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems", "array:string:" + uri,
                "string:"};
    if (!call.empty()) {
        try {
            const auto r = runAndWait(call, dbusLimit_);
            if (r.exited && r.exitCode == 0) return;
        } catch (const ProcessStartError&) {
            // No file manager reachable: the folder is opened instead.
        }
    }
    std::error_code ec;
    const fs::path absolute = fs::absolute(file, ec);
    openWithDefaultHandler((ec ? file : absolute).parent_path());
}

}  // namespace tavlo::platform
