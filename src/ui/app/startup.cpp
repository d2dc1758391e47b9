#include "ui/app/startup.h"

#include <QApplication>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "platform/folders.h"
#include "store/database.h"
#include "sync/cloud_url.h"
#include "sync/device_code.h"
#include "ui/app/app_context.h"
#include "ui/app/tavlo_app.h"

namespace tavlo::ui {

namespace {

std::filesystem::path workingDir() {
    std::error_code ec;
    return std::filesystem::current_path(ec);
}

// Loads the saved cloud session (a missing or unreadable one means "not linked").
void loadCloudSession(AppContext& ctx) {
    const auto file = platform::cloudSessionFile(platform::processEnvironment(), workingDir());
    ctx.secrets = std::make_unique<platform::FileKeySecretStore>(file.parent_path() / "cloud.key");
    ctx.sessions = std::make_unique<CloudSessionService>(file, *ctx.secrets, ctx.clock);
    ctx.sessions->load();
}

// Starts the background sync client. A cloud address that is not accepted
// leaves the shop working without sync; it never stops the program.
void startSync(AppContext& ctx) {
    std::string baseUrl;
    try {
        baseUrl = cloudBaseUrl(platform::processEnvironment());
    } catch (const std::invalid_argument& e) {
        std::cerr << "tavlo: cloud sync is off: " << e.what() << std::endl;
        return;
    }
    ctx.http = std::make_unique<CurlTransport>();
    ctx.applier = std::make_unique<RemoteApplier>(ctx.db, ctx.business, ctx.clock);
    ctx.sync = std::make_unique<SyncService>(ctx.db, ctx.clock, *ctx.http, *ctx.sessions, *ctx.applier, baseUrl,
                                             deviceCode());
    ctx.sync->start();
}

}  // namespace

std::unique_ptr<TavloApp> startApplication(AppContext& ctx) {
    checkSqliteEngine();
    ctx.db.database();
    loadCloudSession(ctx);
    ctx.preferences.load(ctx.db);
    auto window = std::make_unique<TavloApp>(ctx);
    window->show();
    startSync(ctx);
    return window;
}

}  // namespace tavlo::ui
