#pragma once
// The cloud side of one run of tavlo-cli, built on first use: the protected
// session file, the HTTP transport, the sync client. The session is loaded
// when it is built; the periodic cycle is never started (a command runs one
// cycle, or none).

#include <iosfwd>
#include <string>
#include <vector>

#include "business/business_service.h"
#include "platform/folders.h"
#include "platform/secret_store.h"
#include "store/app_database.h"
#include "sync/cloud_session.h"
#include "sync/curl_transport.h"
#include "sync/remote_applier.h"
#include "sync/sync_service.h"
#include "util/clock.h"

namespace tavlo::cli {

struct CloudServices {
    // The session file and the base address come from the environment.
    // Throws std::invalid_argument when TAVLO_CLOUD_URL is not accepted.
    CloudServices(AppDatabase& db, BusinessService& business, Clock& clock, const platform::EnvLookup& env,
                  const std::filesystem::path& workingDir);

    std::filesystem::path sessionFile;
    platform::FileKeySecretStore secrets;
    CloudSessionService sessions;
    CurlTransport http;
    RemoteApplier applier;
    SyncService sync;
};

// What the CLI shows of a session: never the tokens.
Json sessionSummary(const CloudSession& session);

struct CliContext;

// The cloud commands of tavlo-cli:
//   cloud-login STORE USERNAME   (the password is the first line of standard input)
//   cloud-logout | sync-now | sync-status | cloud-devices
bool isCloudCommand(const std::string& command);
// Runs one; prints one JSON object on `out`, or the failure on `err` with
// exit status 1 (2 for wrong operands).
int runCloudCommand(CliContext& ctx, const std::string& command, const std::vector<std::string>& operands,
                    std::istream& in, std::ostream& out, std::ostream& err);
// The lines of the usage text for these commands.
const char* cloudCommandsUsage();

}  // namespace tavlo::cli
