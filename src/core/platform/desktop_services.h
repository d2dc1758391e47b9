#pragma once
// Handing a saved document to the desktop: opening it with its default
// program, or showing it selected in the file manager. Documents call these
// through the interface so that tests (and scripts) can leave the desktop
// alone.

#include <chrono>
#include <filesystem>
#include <string>

namespace tavlo::platform {

class DesktopServices {
public:
    virtual ~DesktopServices() = default;
    // Opens the file with the desktop's default handler and returns once the
    // handler has been started; throws ProcessStartError when it cannot be.
    virtual void openWithDefaultHandler(const std::filesystem::path& file) = 0;
    // Opens a web address (http or https only) in the default browser;
    // throws std::invalid_argument for anything else and ProcessStartError
    // when the handler cannot be started.
    virtual void openWebAddress(const std::string& url) = 0;
    // Shows the file selected in the file manager, or at least its folder;
    // throws ProcessStartError when neither can be started.
    virtual void showInFileManager(const std::filesystem::path& file) = 0;
};

// Leaves the desktop alone: nothing is opened or shown (tavlo-cli without
// --open).
class NoDesktopServices : public DesktopServices {
public:
    void openWithDefaultHandler(const std::filesystem::path&) override {}
    void openWebAddress(const std::string&) override {}
    void showInFileManager(const std::filesystem::path&) override {}
};

// The freedesktop.org desktop: xdg-open for the default handler; the file
// manager's D-Bus call org.freedesktop.FileManager1.ShowItems (through the
// gdbus program, else dbus-send) to select a file, and when no file manager
// answers, xdg-open on the file's folder.
class XdgDesktopServices : public DesktopServices {
public:
    explicit XdgDesktopServices(std::chrono::milliseconds dbusLimit = std::chrono::seconds(5))
        : dbusLimit_(dbusLimit) {}
    void openWithDefaultHandler(const std::filesystem::path& file) override;
    void openWebAddress(const std::string& url) override;
    void showInFileManager(const std::filesystem::path& file) override;

private:
    std::chrono::milliseconds dbusLimit_;
};

// True for an "http://" or "https://" address (scheme in any case) with a
// host and no blank or control character: the only addresses handed to the
// default browser.
bool isWebAddress(const std::string& url);

// "file://" followed by the absolute path with every byte other than
// A-Z a-z 0-9 - . _ ~ / percent-encoded (so the URI holds no quote, comma or
// blank and is safe inside any argument form).
std::string fileUri(const std::filesystem::path& file);

}  // namespace tavlo::platform
