#pragma once
// The services one run of tavlo-cli works with, built once by main.

#include <memory>

#include "auth/auth_service.h"
#include "business/business_service.h"
#include "cli/cloud_services.h"
#include "cli/document_services.h"
#include "store/app_database.h"
#include "sync/sync_repository.h"
#include "text/app_preferences.h"
#include "util/clock.h"

namespace tavlo::cli {

struct CliContext {
    explicit CliContext(StoreLocation location) : db(std::move(location), clock) {}

    // Preferences as stored, read on first use.
    AppPreferences& preferences() {
        if (!prefsLoaded) {
            prefs.load(db);
            prefsLoaded = true;
        }
        return prefs;
    }

    SystemClock clock;
    AppDatabase db;
    SyncRepository sync;
    BusinessService business{db, sync, clock};
    // Who is signed in during this run (login, restoreSession).
    AuthService auth{db, clock};
    AppPreferences prefs;
    bool prefsLoaded = false;

    // The cloud session and sync client, built on first use (cloud_operations.cpp).
    CloudServices& cloud();
    std::unique_ptr<CloudServices> cloudServices;

    // Documents are opened with the default handler (or shown in the file
    // manager) only when this is set (--open).
    bool openDocuments = false;
    // The document printer, built on first use (document_operations.cpp).
    PrintService& printing();
    std::unique_ptr<DocumentServices> documentServices;
};

}  // namespace tavlo::cli
