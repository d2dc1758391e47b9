#pragma once
// The composition root's services: exactly one of each for the whole run,
// handed to every screen (no globals). Members are destroyed in reverse
// order, so the sync client (last) stops before what it uses goes away.

#include <memory>

#include "auth/auth_service.h"
#include "business/business_service.h"
#include "platform/secret_store.h"
#include "store/app_database.h"
#include "sync/cloud_session.h"
#include "sync/curl_transport.h"
#include "sync/remote_applier.h"
#include "sync/sync_repository.h"
#include "sync/sync_service.h"
#include "text/app_preferences.h"
#include "util/clock.h"

namespace tavlo::ui {

struct AppContext {
    explicit AppContext(StoreLocation location) : db(std::move(location), clock) {}

    SystemClock clock;
    AppDatabase db;
    AppPreferences preferences;
    SyncRepository outbox;
    BusinessService business{db, outbox, clock};
    AuthService auth{db, clock};

    // The cloud link, built by the start-up steps that load the session and
    // start the sync client.
    std::unique_ptr<platform::FileKeySecretStore> secrets;
    std::unique_ptr<CloudSessionService> sessions;
    std::unique_ptr<CurlTransport> http;
    std::unique_ptr<RemoteApplier> applier;
    std::unique_ptr<SyncService> sync;
};

}  // namespace tavlo::ui
