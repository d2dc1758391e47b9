#pragma once
// What the shell hands to every page: the shared services, the navigator
// that opens screens on top, and the shell's refresh callback.

#include <functional>

namespace tavlo::ui {

struct AppContext;
class Navigator;

struct PageEnv {
    AppContext& ctx;
    Navigator& nav;
    // Raises the shell's refresh counter so the page on display reloads;
    // empty outside the shell.
    std::function<void()> refreshData;
};

}  // namespace tavlo::ui
