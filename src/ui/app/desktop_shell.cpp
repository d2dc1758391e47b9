/*
 * Lays out a fixed-width sidebar and a content area side by side, and fills the content with one
 * page made by a page factory for the selected destination. Selecting, refreshing or rebuilding
 * throws away the sidebar, the page or both and builds them again. pageKey() combines the refresh
 * counter and the selection, so every new page gets a new name. Keyboard shortcuts either select a
 * destination or, through inPointOfSale, run an action on the point-of-sale page one event-loop
 * turn after selecting it.
 */
#include "ui/app/desktop_shell.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/app/app_context.h"
#include "ui/app/destinations.h"
#include "ui/app/keyboard_help.h"
#include "ui/app/pos_actions.h"
#include "ui/app/theme.h"
#include "ui/app/ui_text.h"
#include "ui/app/widgets.h"

namespace tavlo::ui {

namespace {
// Fixed sidebar width in pixels.
constexpr int kSidebarWidth = 204;

// The button has no text of its own: a row layout holds the icon and the label. The selected
// button has a white background, bold dark text and a primary-coloured icon; the others are
// transparent with a hover colour.
QPushButton* sidebarButton(const QString& icon, const QString& label, bool selected, QWidget* parent) {
    auto* b = new QPushButton(parent);
    b->setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(b);
    row->setContentsMargins(10, 0, 8, 0);
    row->setSpacing(8);
    auto* i = iconLabel(icon, 16, selected ? theme::kPrimary : QColor(0xC9, 0xD2, 0xDC), b);
    i->setFixedWidth(20);
    auto* t = new QLabel(label, b);
    t->setObjectName(QStringLiteral("sidebarLabel"));
    alignToStart(t);
    t->setStyleSheet(selected ? QStringLiteral("color: #102A43; font-weight: bold; background: transparent;")
                              : QStringLiteral("color: #C9D2DC; background: transparent;"));
    // Lets clicks on the icon and label pass through to the button underneath.
    i->setAttribute(Qt::WA_TransparentForMouseEvents);
    t->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(i);
    row->addWidget(t, 1);
    b->setMinimumHeight(38);
    b->setStyleSheet(selected ? QStringLiteral("QPushButton { background: #FFFFFF; border: none; border-radius: 10px; }")
                              : QStringLiteral("QPushButton { background: transparent; border: none; border-radius: 10px; }"
                                               "QPushButton:hover { background: #1B3A5C; }"));
    // The visible text lives in a child label, so the accessible name is set explicitly.
    b->setAccessibleName(label);
    return b;
}
}  // namespace

// Uses createDestinationPage as the factory.
DesktopShell::DesktopShell(AppContext& ctx, Navigator& nav, QWidget* parent)
    : DesktopShell(ctx, nav, createDestinationPage, parent) {}

DesktopShell::DesktopShell(AppContext& ctx, Navigator& nav, PageFactory pages, QWidget* parent)
    : QFrame(parent), ctx_(ctx), env_{ctx, nav, [this] { refreshData(); }}, pages_(std::move(pages)) {
    setObjectName(QStringLiteral("desktopShell"));
    setFocusPolicy(Qt::StrongFocus);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    content_ = new QWidget(this);
    content_->setObjectName(QStringLiteral("shellContent"));
    content_->setProperty("tavloPage", true);
    content_->setAttribute(Qt::WA_StyledBackground);
    contentLayout_ = new QVBoxLayout(content_);
    contentLayout_->setContentsMargins(24, 20, 24, 20);
    // buildSidebar() runs first because sidebar_ starts null. With no old sidebar it leaves the
    // layout alone, and the next line adds the new one.
    buildSidebar();
    // The sidebar comes first: on the leading side (right in Arabic).
    row->addWidget(sidebar_);
    row->addWidget(content_, 1);
    buildPage();
    bindShortcuts();
}

QString DesktopShell::pageKey() const {
    // Example: refresh counter 2 and destination 3 give "desktop-2-3".
    return QStringLiteral("desktop-%1-%2").arg(refreshCounter_).arg(selected_);
}

std::vector<int> DesktopShell::visibleDestinations() const {
    std::vector<int> out;
    // With nobody signed in, canOpenDestination refuses every index, so the list is empty.
    const auto user = ctx_.auth.currentUser();
    for (int i = 0; i < kDestinationCount; ++i)
        if (canOpenDestination(i, user)) out.push_back(i);
    return out;
}

void DesktopShell::buildSidebar() {
    // The old sidebar is kept so the new one can take its exact place in the layout.
    auto* old = sidebar_;
    sidebar_ = new QFrame(this);
    sidebar_->setObjectName(QStringLiteral("sidebar"));
    sidebar_->setFixedWidth(kSidebarWidth);
    sidebar_->setAttribute(Qt::WA_StyledBackground);
    sidebar_->setStyleSheet(QStringLiteral("QFrame#sidebar { background: #102A43; }"));
    auto* col = new QVBoxLayout(sidebar_);
    col->setContentsMargins(8, 16, 8, 12);
    col->setSpacing(3);

    auto* head = new QHBoxLayout;
    head->setSpacing(10);
    auto* badge = iconLabel(QStringLiteral("▦"), 20, theme::kPrimary, sidebar_);
    badge->setFixedSize(38, 38);
    badge->setStyleSheet(QStringLiteral("color: #2563EB; background: #FFFFFF; border-radius: 10px;"));
    head->addWidget(badge);
    auto* names = new QVBoxLayout;
    names->setSpacing(0);
    auto* product = new QLabel(QStringLiteral("Korvel"), sidebar_);
    product->setStyleSheet(QStringLiteral("color: #FFFFFF; font-weight: bold; font-size: 13pt;"));
    auto* sub = new QLabel(QStringLiteral("إدارة المتجر"), sidebar_);
    sub->setStyleSheet(QStringLiteral("color: #9FB3C8; font-size: 9pt;"));
    alignToStart(product);
    alignToStart(sub);
    names->addWidget(product);
    names->addWidget(sub);
    head->addLayout(names, 1);
    col->addLayout(head);
    col->addSpacing(14);

    for (int index : visibleDestinations()) {
        auto* b = sidebarButton(desktopDestination(index).icon, destinationLabel(index), index == selected_, sidebar_);
        b->setObjectName(QStringLiteral("destination-%1").arg(index));
        // The index is captured by value, so each button selects its own destination.
        connect(b, &QPushButton::clicked, this, [this, index] { select(index); });
        col->addWidget(b);
    }
    col->addStretch();
    auto* divider = new QFrame(sidebar_);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: #2C4A6B;"));
    col->addWidget(divider);
    col->addSpacing(6);

    auto* help = sidebarButton(QStringLiteral("⌨"), tavlo::tr("الاختصارات", "Shortcuts"), false, sidebar_);
    help->setObjectName(QStringLiteral("shortcutsButton"));
    auto* hint = new QLabel(QStringLiteral("F12"), help);
    hint->setStyleSheet(QStringLiteral("color: #9FB3C8; background: transparent; font-size: 8pt;"));
    // The key hint is added to the end of the button's own icon-and-label row.
    help->layout()->addWidget(hint);
    connect(help, &QPushButton::clicked, this, &DesktopShell::showKeyboardHelp);
    col->addWidget(help);

    auto* signOut = sidebarButton(QStringLiteral("⎋"), tavlo::tr("تسجيل الخروج", "Sign out"), false, sidebar_);
    signOut->setObjectName(QStringLiteral("signOutButton"));
    // Only logs out here; the gate's session listener then replaces this shell.
    connect(signOut, &QPushButton::clicked, this, [this] { ctx_.auth.logout(); });
    col->addWidget(signOut);

    // On the first build old is null and the constructor adds the sidebar. On later builds the old
    // one is replaced in place. Its name is cleared so a search for "sidebar" finds only the new
    // one before deferred deletion runs. The new one needs show() because it joins an already
    // visible parent.
    if (old) {
        layout()->replaceWidget(old, sidebar_);
        old->setObjectName(QString());
        old->hide();
        old->deleteLater();
        sidebar_->show();
    }
}

void DesktopShell::buildPage() {
    if (page_) {
        contentLayout_->removeWidget(page_);
        page_->hide();
        // Deletion is deferred because a control on the old page may be the caller.
        page_->deleteLater();
    }
    // The factory's widget is reparented into the content area and named with the current key.
    QWidget* page = pages_(selected_, env_);
    page->setParent(content_);
    page->setObjectName(pageKey());
    contentLayout_->addWidget(page);
    page->show();
    page_ = page;
}

void DesktopShell::select(int index) {
    // Permission is checked before the same-index test. Re-selecting the current destination keeps
    // its page untouched.
    if (!canOpenDestination(index, ctx_.auth.currentUser())) return;
    if (index == selected_) return;
    selected_ = index;
    buildSidebar();
    buildPage();
}

void DesktopShell::refreshData() {
    // The counter changes the key, so the same destination gets a fresh page.
    ++refreshCounter_;
    buildPage();
}

void DesktopShell::rebuild() {
    // The user's permissions may have changed too: fall back to the point of
    // sale when the selected destination is no longer allowed.
    if (!canOpenDestination(selected_, ctx_.auth.currentUser())) selected_ = kPointOfSale;
    buildSidebar();
    buildPage();
}

PointOfSaleActions* DesktopShell::pointOfSale() const {
    if (selected_ != kPointOfSale || !page_) return nullptr;
    // Null when a different destination is selected, when the page is gone, or when the page does
    // not implement PointOfSaleActions.
    return dynamic_cast<PointOfSaleActions*>(page_.data());
}

template <class Fn>
void DesktopShell::inPointOfSale(Fn action) {
    // If select() refuses, for lack of permission, selected_ stays elsewhere and the deferred
    // pointOfSale() returns null, so the action is skipped.
    if (selected_ != kPointOfSale) select(kPointOfSale);
    // The action runs on a later event-loop turn, after the new page exists and has been shown.
    QTimer::singleShot(0, this, [this, action] {
        if (auto* pos = pointOfSale()) action(*pos);
    });
}

void DesktopShell::showKeyboardHelp() {
    auto* dialog = new KeyboardHelpDialog(this);
    // The dialog frees itself on close; open() shows it window-modal without blocking.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

void DesktopShell::bindShortcuts() {
    auto bind = [this](const QKeySequence& key, auto fn) {
        auto* s = new QShortcut(key, this);
        // Shortcuts fire only while the focus is in the shell or one of its children.
        s->setContext(Qt::WidgetWithChildrenShortcut);
        connect(s, &QShortcut::activated, this, fn);
    };
    bind(QKeySequence(Qt::Key_F1), [this] { select(kPointOfSale); });
    bind(QKeySequence(Qt::Key_F2), [this] { inPointOfSale([](PointOfSaleActions& p) { p.newDraft(); }); });
    // Ctrl+N is a second key for the same new-draft action as F2.
    bind(QKeySequence(Qt::CTRL | Qt::Key_N), [this] { inPointOfSale([](PointOfSaleActions& p) { p.newDraft(); }); });
    bind(QKeySequence(Qt::Key_F3), [this] { select(kSalesInvoices); });
    bind(QKeySequence(Qt::Key_F4), [this] { inPointOfSale([](PointOfSaleActions& p) { p.focusSearch(); }); });
    bind(QKeySequence(Qt::Key_F5), [this] { inPointOfSale([](PointOfSaleActions& p) { p.reloadData(); }); });
    bind(QKeySequence(Qt::Key_F6), [this] { select(kProducts); });
    bind(QKeySequence(Qt::Key_F7), [this] { select(kCustomers); });
    bind(QKeySequence(Qt::Key_F8), [this] { inPointOfSale([](PointOfSaleActions& p) { p.togglePriceMode(); }); });
    bind(QKeySequence(Qt::Key_F9), [this] { inPointOfSale([](PointOfSaleActions& p) { p.checkout(); }); });
    bind(QKeySequence(Qt::Key_F10), [this] { select(kPurchases); });
    bind(QKeySequence(Qt::CTRL | Qt::Key_W),
         [this] { inPointOfSale([](PointOfSaleActions& p) { p.closeEmptyDraft(); }); });
    bind(QKeySequence(Qt::Key_Escape), [this] {
        // Escape never switches destination; it only clears the search when the point-of-sale page
        // is on display.
        if (auto* pos = pointOfSale()) pos->clearSearch();
    });
    bind(QKeySequence(Qt::Key_F12), [this] { showKeyboardHelp(); });
}

void DesktopShell::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    // The shortcuts work at once: the shell takes the focus when it shows.
    if (!focusWidget() || !isAncestorOf(focusWidget())) setFocus();
}

}  // namespace tavlo::ui
