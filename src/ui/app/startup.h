#pragma once
// The start-up order of the program, after the toolkit is up: check the SQLite
// engine, open the store (creating or upgrading it), load the cloud session
// and the preferences, show the application root (the sign-in gate first),
// start the sync client. Any failure before the root is shown throws before a
// window exists.

#include <memory>

namespace tavlo::ui {

struct AppContext;
class TavloApp;

std::unique_ptr<TavloApp> startApplication(AppContext& ctx);

}  // namespace tavlo::ui
