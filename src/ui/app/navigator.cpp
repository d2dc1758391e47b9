/*
 * Implements the screen stack. The base widget sits at index 0, and each pushed Route keeps its
 * titles, its factory, and the frame and page built from that factory. build wraps a factory's
 * page in a frame with a title bar, a back button and an Escape shortcut. push and pop add or
 * remove frames and emit depthChanged, and rebuild reruns every factory in place, keeping both the
 * stack order and the top screen.
 */
#include "ui/app/navigator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "ui/app/ui_text.h"

namespace tavlo::ui {

Navigator::Navigator(QWidget* parent) : QStackedWidget(parent) { setObjectName(QStringLiteral("navigator")); }

void Navigator::setBase(QWidget* base, std::function<void()> rebuildBase) {
    base_ = base;
    rebuildBase_ = std::move(rebuildBase);
    insertWidget(0, base);
    // The base becomes current only when nothing is pushed; if it is set later, it stays
    // underneath the existing screens.
    if (routes_.empty()) setCurrentWidget(base);
}

void Navigator::build(Route& route) {
    auto* frame = new QWidget(this);
    frame->setObjectName(QStringLiteral("route"));
    frame->setProperty("tavloPage", true);
    auto* col = new QVBoxLayout(frame);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto* bar = new QWidget(frame);
    bar->setObjectName(QStringLiteral("titleBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 8, 16, 8);
    // The back arrow points to the reading direction's start.
    auto* back = new QPushButton(uiIsEnglish() ? QStringLiteral("←") : QStringLiteral("→"), bar);
    back->setObjectName(QStringLiteral("backButton"));
    back->setToolTip(tavlo::tr("رجوع", "Back"));
    back->setFlat(true);
    back->setStyleSheet(QStringLiteral("font-family: 'DejaVu Sans'; font-size: 18px; border: none; padding: 4px 10px;"));
    auto* title = new QLabel(uiIsEnglish() ? route.enTitle : route.arTitle, bar);
    title->setObjectName(QStringLiteral("titleBarTitle"));
    row->addWidget(back);
    row->addWidget(title);
    row->addStretch();
    col->addWidget(bar);

    // The factory's result is used directly, so it must not return null; it is reparented into the
    // frame, which then owns it.
    QWidget* page = route.factory();
    page->setParent(frame);
    // Only a direct child of the page is looked for, so a widget named "titleActions" deeper in
    // the page stays where it is.
    if (auto* actions = page->findChild<QWidget*>(QStringLiteral("titleActions"), Qt::FindDirectChildrenOnly)) {
        actions->setParent(bar);
        row->addWidget(actions);
    }
    col->addWidget(page, 1);

    connect(back, &QPushButton::clicked, this, [this] { pop(); });
    auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), frame, [this] { pop(); });
    // With this context, Escape pops only while the focus is inside this frame, so it cannot fire
    // for a frame that is not on display.
    esc->setContext(Qt::WidgetWithChildrenShortcut);

    route.frame = frame;
    route.page = page;
}

void Navigator::push(const QString& arTitle, const QString& enTitle, Factory factory) {
    routes_.push_back(Route{arTitle, enTitle, std::move(factory)});
    build(routes_.back());
    addWidget(routes_.back().frame);
    // Focus moves to the new page so that this frame's Escape shortcut and the page's own keys
    // work at once.
    setCurrentWidget(routes_.back().frame);
    routes_.back().page->setFocus();
    emit depthChanged(depth());
}

void Navigator::pop() {
    if (routes_.empty()) return;
    QWidget* frame = routes_.back().frame;
    routes_.pop_back();
    // The next screen becomes current before the frame is removed, so the removed frame is never
    // on display.
    setCurrentWidget(routes_.empty() ? base_ : routes_.back().frame);
    removeWidget(frame);
    frame->hide();
    frame->deleteLater();  // a back button or shortcut of this frame may still be running
    emit depthChanged(depth());
}

void Navigator::popAll() {
    while (!routes_.empty()) pop();
}

QWidget* Navigator::topPage() const { return routes_.empty() ? base_ : routes_.back().page; }

void Navigator::rebuild() {
    if (rebuildBase_) rebuildBase_();
    for (auto& route : routes_) {
        QWidget* old = route.frame;
        build(route);
        // Inserting the new frame at the old frame's index keeps every route at the same position
        // in the stack.
        insertWidget(indexOf(old), route.frame);
        removeWidget(old);
        old->hide();
        old->deleteLater();
    }
    // Once every frame has been replaced, the top route, or the base when nothing is pushed, is
    // made current again.
    setCurrentWidget(routes_.empty() ? base_ : routes_.back().frame);
}

}  // namespace tavlo::ui
