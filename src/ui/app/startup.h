#pragma once
// The start-up order of the program, after the toolkit is up: check the SQLite
// engine, open the store (creating or upgrading it), load the preferences,
// show the main window. Any failure throws before a window exists.

#include <memory>

namespace tavlo::ui {

struct AppContext;
class MainWindow;

std::unique_ptr<MainWindow> startApplication(AppContext& ctx);

}  // namespace tavlo::ui
