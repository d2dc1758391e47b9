/*
 * Holds a fixed table of twelve destinations, each with two labels and an icon, indexed by the
 * Destination enum. Lookups go through at(), so an index out of range throws. The store management
 * destination gets its own page; every other destination gets an empty-state placeholder.
 */
#include "ui/app/destinations.h"

#include <array>

#include "ui/app/more_page.h"
#include "ui/app/page_env.h"
#include "ui/app/ui_text.h"
#include "ui/app/widgets.h"

namespace tavlo::ui {

namespace {

const std::array<DesktopDestination, kDestinationCount>& table() {
    // The entries must stay in the same order as the Destination enum values.
    static const std::array<DesktopDestination, kDestinationCount> t = {{
        {"نقطة البيع", "Point of sale", QStringLiteral("▦")},
        {"نظرة عامة", "Overview", QStringLiteral("⌂")},
        {"فواتير البيع", "Sales invoices", QStringLiteral("▤")},
        {"المنتجات", "Products", QStringLiteral("▣")},
        {"العملاء", "Customers", QStringLiteral("☺")},
        {"المشتريات", "Purchases", QStringLiteral("⇩")},
        {"الموردون", "Suppliers", QStringLiteral("⇆")},
        {"المصروفات", "Expenses", QStringLiteral("↗")},
        {"التقارير", "Reports", QStringLiteral("▥")},
        {"الخزينة", "Cashbox", QStringLiteral("▭")},
        {"إدارة المتجر", "Store management", QStringLiteral("☰")},
        {"الإعدادات", "Settings", QStringLiteral("⚙")},
    }};
    return t;
}

}  // namespace

const DesktopDestination& desktopDestination(int index) { return table().at(std::size_t(index)); }

QString destinationLabel(int index) {
    const auto& d = desktopDestination(index);
    // Picks the Arabic or English label according to the interface language.
    return tavlo::tr(d.ar, d.en);
}

bool canOpenDestination(int index, const std::optional<AppUser>& user) {
    // No user, or an index outside the range 0 to 11, refuses.
    if (!user || index < 0 || index >= kDestinationCount) return false;
    switch (index) {
        // Purchases need the "inventory" permission, expenses and cashbox need "treasury", reports
        // need "reports", and settings are for the administrator role only.
        case kPurchases: return user->can("inventory");
        case kExpenses:
        case kCashbox: return user->can("treasury");
        case kReports: return user->can("reports");
        case kSettings: return user->role == kRoleAdmin;
        default: return true;
    }
}

QWidget* createDestinationPage(int index, PageEnv& env) {
    if (index == kStoreManagement) return new MorePage(env);
    // Screens still to come: their name in an empty state until then.
    auto* page = new EmptyState(desktopDestination(index).icon, destinationLabel(index));
    return page;
}

}  // namespace tavlo::ui
