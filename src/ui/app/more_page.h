#pragma once
// The store-management menu: one tile per tool the signed-in user may use,
// each opening its screen on top.

#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "auth/auth_service.h"
#include "ui/app/page_env.h"

namespace tavlo::ui {

struct MoreEntry {
    const char* title;     // Arabic only
    const char* subtitle;  // Arabic only
    QString icon;
    std::function<bool(const std::optional<AppUser>&)> shown;
    std::function<QWidget*(PageEnv&)> page;
    // The English title of the opened screen; none: the Arabic title.
    const char* screenTitleEn = nullptr;
};

// Every entry in menu order; the rules are evaluated by the caller.
const std::vector<MoreEntry>& moreEntries();
// The titles of the entries the user may use, in order.
std::vector<QString> visibleMoreTitles(const std::optional<AppUser>& user);

class MorePage : public QWidget {
    Q_OBJECT
public:
    explicit MorePage(PageEnv env, QWidget* parent = nullptr);

private:
    PageEnv env_;
};

}  // namespace tavlo::ui
