/*
 * Describes the store-management menu as a static table and draws it as a two-column grid of
 * tiles. Each entry pairs an Arabic title, subtitle and icon with a visibility rule on the
 * signed-in user and with a factory that makes the entry's screen. Most factories return an
 * EmptyState placeholder; the users page and the calculator are real screens. visibleMoreTitles
 * and MorePage filter the same table with the same rules, so they agree on both order and
 * visibility. Tapping a tile pushes its factory onto the navigator, which may call the factory
 * again whenever screens are rebuilt.
 */
#include "ui/app/more_page.h"

#include <QGridLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/app/app_context.h"
#include "ui/app/navigator.h"
#include "ui/app/widgets.h"
#include "ui/screens/auth/users_page.h"
#include "ui/screens/tools/calculator_page.h"

namespace tavlo::ui {

namespace {

using User = std::optional<AppUser>;

// Shows the entry to everyone, including when nobody is signed in (an empty optional).
bool always(const User&) { return true; }
// Returns a rule that needs a signed-in user whose permission check passes for `key`. When nobody
// is signed in, the rule is false.
auto can(const char* key) {
    return [key](const User& u) { return u && u->can(key); };
}
// True only for a signed-in user whose role is kRoleAdmin.
bool isAdmin(const User& u) { return u && u->role == kRoleAdmin; }

// A screen that a later part of the program brings: its name until then.
std::function<QWidget*(PageEnv&)> placeholder(const char* title, QString icon) {
    // The returned factory ignores the PageEnv and makes a new EmptyState showing the entry's
    // title each time it is called.
    return [title, icon](PageEnv&) -> QWidget* { return new EmptyState(icon, QString::fromUtf8(title)); };
}

}  // namespace

// Table order is menu order. Since the table is a function-local static, the rule and factory
// objects are built once and shared by every caller.
const std::vector<MoreEntry>& moreEntries() {
    static const std::vector<MoreEntry> entries = {
        {"الخزينة والصندوق", "الرصيد وسندات القبض والصرف", QStringLiteral("▭"), can("treasury"),
         placeholder("الخزينة والصندوق", QStringLiteral("▭"))},
        {"العملاء", "بطاقات العملاء", QStringLiteral("☺"), always, placeholder("العملاء", QStringLiteral("☺"))},
        {"الموردون", "الحسابات والمدفوعات", QStringLiteral("⇆"), always, placeholder("الموردون", QStringLiteral("⇆"))},
        {"المشتريات", "فواتير التوريد وزيادة المخزون", QStringLiteral("⇩"), can("inventory"),
         placeholder("المشتريات", QStringLiteral("⇩"))},
        {"جرد المخزون", "مقارنة الكمية الفعلية بالنظام", QStringLiteral("✓"), can("inventory"),
         placeholder("جرد المخزون", QStringLiteral("✓"))},
        {"الفئات والوحدات", "إدارة تصنيفات ووحدات المنتجات", QStringLiteral("▧"), can("inventory"),
         placeholder("الفئات والوحدات", QStringLiteral("▧"))},
        {"حركات المخزون", "مصادر الإدخال والإخراج", QStringLiteral("⇅"), can("inventory"),
         placeholder("حركات المخزون", QStringLiteral("⇅"))},
        {"قيمة المخزون", "بسعر الشراء وسعر البيع", QStringLiteral("▣"), can("inventory"),
         placeholder("قيمة المخزون", QStringLiteral("▣"))},
        {"المصروفات", "تسجيل ومتابعة المصروفات", QStringLiteral("↗"), can("treasury"),
         placeholder("المصروفات", QStringLiteral("↗"))},
        {"المركز المالي", "الأصول والربح والخسارة", QStringLiteral("⚖"), can("view_profit"),
         placeholder("المركز المالي", QStringLiteral("⚖"))},
        {"التقارير", "المبيعات والربح والأصناف والمخزون", QStringLiteral("▥"), can("reports"),
         placeholder("التقارير", QStringLiteral("▥"))},
        {"فواتير البيع", "تفاصيل وسجل المبيعات", QStringLiteral("▤"), always,
         placeholder("فواتير البيع", QStringLiteral("▤"))},
        {"النسخ الاحتياطي وExcel", "حماية البيانات والاستيراد", QStringLiteral("⛁"), isAdmin,
         placeholder("النسخ الاحتياطي وExcel", QStringLiteral("⛁"))},
        {"إعدادات المتجر", "اسم النشاط والرصيد الافتتاحي", QStringLiteral("⚙"), isAdmin,
         placeholder("إعدادات المتجر", QStringLiteral("⚙"))},
        {"المستخدمون والصلاحيات", "مدير وكاشير وصلاحيات مخصصة", QStringLiteral("☻"), can("users"),
         [](PageEnv& env) -> QWidget* { return new UsersPage(env); }},
        {"سجل التدقيق", "تتبع العمليات والتعديلات الحساسة", QStringLiteral("✎"), isAdmin,
         placeholder("سجل التدقيق", QStringLiteral("✎"))},
        // The counter calculator lives here until the home screen opens it.
        {"الآلة الحاسبة", "حاسبة سريعة للكاشير", QStringLiteral("±"), always,
         [](PageEnv&) -> QWidget* { return new CalculatorPage; }, "Calculator"},
    };
    return entries;
}

// Applies each entry's rule to `user` and keeps only the titles that pass, in table order.
std::vector<QString> visibleMoreTitles(const std::optional<AppUser>& user) {
    std::vector<QString> out;
    for (const auto& e : moreEntries())
        if (e.shown(user)) out.push_back(QString::fromUtf8(e.title));
    return out;
}

MorePage::MorePage(PageEnv env, QWidget* parent) : QWidget(parent), env_(std::move(env)) {
    setObjectName(QStringLiteral("morePage"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    // A resizable scroll widget lets the body fill the area's width, and the body only scrolls
    // vertically once it is taller than the area.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(scroll);
    // This property makes the style sheet rule for QWidget[tavloPage="true"] give the body the
    // page background.
    body->setProperty("tavloPage", true);
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 8, 0);
    col->addWidget(new PageHeader(QStringLiteral("إدارة المتجر"), QStringLiteral("أدوات أصحاب المصالح الصغيرة"), nullptr, body));
    auto* grid = new QGridLayout;
    grid->setSpacing(12);
    // The rules are evaluated each time the menu is drawn.
    const auto user = env_.ctx.auth.currentUser();
    int n = 0;
    for (const auto& entry : moreEntries()) {
        if (!entry.shown(user)) continue;
        const QString title = QString::fromUtf8(entry.title);
        // Only the calculator entry sets an English screen title; every other screen title falls
        // back to the Arabic menu title.
        const QString titleEn = entry.screenTitleEn ? QString::fromUtf8(entry.screenTitleEn) : title;
        // The factory is copied out of the table so that the tile's callback owns its own copy.
        auto factory = entry.page;
        auto* tile = new MenuTile(title, QString::fromUtf8(entry.subtitle), entry.icon, [this, title, titleEn, factory] {
            // The environment is copied when the tile is clicked. The inner lambda is `mutable`
            // because the factory takes PageEnv by non-const reference, and it can be called again
            // later when the navigator rebuilds its screens.
            PageEnv env = env_;
            env_.nav.push(title, titleEn, [env, factory]() mutable { return factory(env); });
        }, body);
        // `n` counts only the tiles that are shown, so hidden entries leave no gaps in the grid.
        // For example, n=0 goes to (0,0), n=1 to (0,1) and n=2 to (1,0).
        grid->addWidget(tile, n / 2, n % 2);
        ++n;
    }
    col->addLayout(grid);
    col->addStretch();
    scroll->setWidget(body);
    outer->addWidget(scroll);
}

}  // namespace tavlo::ui
