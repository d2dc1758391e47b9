#pragma once
// The twelve destinations of the desktop shell's sidebar, who may open each,
// and the page each shows. Screens built later replace their placeholder in
// createDestinationPage.

#include <QString>
#include <QWidget>
#include <optional>

#include "auth/auth_service.h"

namespace tavlo::ui {

struct PageEnv;

enum Destination : int {
    kPointOfSale = 0,
    kOverview = 1,
    kSalesInvoices = 2,
    kProducts = 3,
    kCustomers = 4,
    kPurchases = 5,
    kSuppliers = 6,
    kExpenses = 7,
    kReports = 8,
    kCashbox = 9,
    kStoreManagement = 10,
    kSettings = 11,
    kDestinationCount = 12,
};

struct DesktopDestination {
    const char* ar;
    const char* en;
    QString icon;
};

const DesktopDestination& desktopDestination(int index);
// The label in the interface language.
QString destinationLabel(int index);
// Whether the user may open the destination (nobody signed in opens none).
bool canOpenDestination(int index, const std::optional<AppUser>& user);
// A fresh page for the destination.
QWidget* createDestinationPage(int index, PageEnv& env);

}  // namespace tavlo::ui
