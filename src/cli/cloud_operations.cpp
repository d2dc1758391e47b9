// exec operations of the cloud account and the sync client. Tokens never
// appear in a result or an error.

#include <termios.h>
#include <unistd.h>

#include <iostream>

#include "cli/cli_context.h"
#include "cli/exec_dispatcher.h"
#include "sync/cloud_url.h"
#include "sync/device_code.h"
#include "util/errors.h"

namespace tavlo::cli {

// Members are built in declaration order. The session file path comes first because the key file
// cloud.key is placed beside it, and the sync service is built last from all the others. The
// stored session is loaded at once, so a session saved by an earlier run is in use from the first
// operation.
CloudServices::CloudServices(AppDatabase& db, BusinessService& business, Clock& clock, const platform::EnvLookup& env,
                             const std::filesystem::path& workingDir)
    : sessionFile(platform::cloudSessionFile(env, workingDir)),
      secrets(sessionFile.parent_path() / "cloud.key"),
      sessions(sessionFile, secrets, clock),
      applier(db, business, clock),
      sync(db, clock, http, sessions, applier, cloudBaseUrl(env), deviceCode()) {
    sessions.load();
}

// Built field by field from the identifiers and the two expiry times, each written as UTC ISO
// text, instead of from the whole session.
Json sessionSummary(const CloudSession& s) {
    Json j = Json::object();
    j["storeId"] = s.storeId;
    j["userId"] = s.userId;
    j["deviceId"] = s.deviceId;
    j["accessExpiresAt"] = utcIsoText(s.accessExpiresAt);
    j["refreshExpiresAt"] = utcIsoText(s.refreshExpiresAt);
    return j;
}

// Built on the first cloud operation of the run and kept for the rest of it. If the working
// directory cannot be read, the error code is swallowed and current_path gives the constructor an
// empty path.
CloudServices& CliContext::cloud() {
    if (!cloudServices) {
        std::error_code ec;
        cloudServices = std::make_unique<CloudServices>(db, business, clock, platform::processEnvironment(),
                                                        std::filesystem::current_path(ec));
    }
    return *cloudServices;
}

void registerCloudOperations(ExecDispatcher& d) {
    d.add("cloudLogin", {"storeId", "username", "password"}, [](CliContext& c, const OpArgs& a) {
        // On success the answer is the session summary. A refusal from the service reaches the
        // dispatcher as CloudApiException, which is answered with its code only.
        return sessionSummary(c.cloud().sync.login(a.text("password"), a.text("storeId"), a.text("username")));
    });
    d.add("cloudLogout", {}, [](CliContext& c, const OpArgs&) {
        c.cloud().sync.logout();
        return Json(nullptr);
    });
    d.add("syncNow", {}, [](CliContext& c, const OpArgs&) { return toJson(c.cloud().sync.syncNow()); });
    d.add("syncStatus", {}, [](CliContext& c, const OpArgs&) { return toJson(c.cloud().sync.currentStatus()); });
    d.add("accountDetails", {}, [](CliContext& c, const OpArgs&) { return c.cloud().sync.accountDetails(); });
    d.add("linkedDevices", {}, [](CliContext& c, const OpArgs&) { return c.cloud().sync.linkedDevices(); });
    d.add("unlinkDevice", {"deviceId"}, [](CliContext& c, const OpArgs& a) {
        c.cloud().sync.unlinkDevice(a.text("deviceId"));
        return Json(nullptr);
    });
}

namespace {

// The first line of the input; typed without echo when it is a terminal.
std::string readPassword(std::istream& in, std::ostream& err) {
    // Echo is switched off only for the process's real standard input when it is a terminal. Any
    // other stream, such as a pipe, is read as it is, with no prompt.
    const bool terminal = &in == &std::cin && ::isatty(STDIN_FILENO);
    termios saved{};
    if (terminal && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
        err << "password: " << std::flush;
        termios quiet = saved;
        // Only the ECHO flag is cleared, and on a copy, so the saved settings can be put back once
        // the line is read.
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string line;
    std::getline(in, line);
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        err << std::endl;
    }
    // Drops a trailing carriage return, so a password sent with CRLF line ends arrives without the
    // extra character.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

bool isCloudCommand(const std::string& command) {
    return command == "cloud-login" || command == "cloud-logout" || command == "sync-now" || command == "sync-status" ||
           command == "cloud-devices";
}

const char* cloudCommandsUsage() {
    return "  cloud-login STORE USERNAME   link this store to a cloud store; the password is read\n"
           "                     from the first line of standard input\n"
           "  cloud-logout       forget the cloud session on this computer\n"
           "  sync-now           run one sync cycle and print the resulting status\n"
           "  sync-status        print the sync status\n"
           "  cloud-devices      print the devices linked to the cloud store\n";
}

int runCloudCommand(CliContext& ctx, const std::string& command, const std::vector<std::string>& operands,
                    std::istream& in, std::ostream& out, std::ostream& err) {
    // cloud-login needs exactly two operands, the store and the username; the other cloud commands
    // take none. A wrong count prints the usage and returns 2 before any cloud service is built.
    if (operands.size() != (command == "cloud-login" ? 2u : 0u)) {
        err << "usage: tavlo-cli [--data-dir DIR] COMMAND\n" << cloudCommandsUsage();
        return 2;
    }
    try {
        Json result;
        if (command == "cloud-login") {
            const std::string password = readPassword(in, err);
            result = sessionSummary(ctx.cloud().sync.login(password, operands[0], operands[1]));
        } else if (command == "cloud-logout") {
            ctx.cloud().sync.logout();
            // cloud-logout answers with the status after logging out, not with null.
            result = toJson(ctx.cloud().sync.currentStatus());
        } else if (command == "sync-now") {
            result = toJson(ctx.cloud().sync.syncNow());
        } else if (command == "sync-status") {
            result = toJson(ctx.cloud().sync.currentStatus());
        } else {
            result = ctx.cloud().sync.linkedDevices();
        }
        out << compactJson(result) << std::endl;
        return 0;
    } catch (const CloudApiException& e) {
        // A refusal prints only its code, never the message text.
        err << "tavlo-cli: the cloud service refused: " << e.code() << std::endl;
    } catch (const std::exception& e) {
        err << "tavlo-cli: " << e.what() << std::endl;
    }
    return 1;
}

}  // namespace tavlo::cli
