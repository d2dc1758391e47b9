/*
 * Provides a confirmation dialog built on the stack and run modally, plus a transient message bar.
 * The bar is a label parented directly to the context's top-level window, not placed in any
 * layout. A MessageBarPlacer owned by the bar filters the window's resize events to keep it
 * positioned. A timer tied to the bar deletes it after kMessageMillis.
 */
#include "ui/app/dialogs.h"

#include <QDialog>
#include <algorithm>
#include <QEvent>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include "ui/app/ui_text.h"
#include "ui/app/widgets.h"

namespace tavlo::ui {

namespace {

// Keeps the bar at the bottom centre of its window when the window resizes.
class MessageBarPlacer : public QObject {
public:
    // The placer is a child of the bar, so it is destroyed with it; it filters events on the bar's
    // host window.
    explicit MessageBarPlacer(QLabel* bar) : QObject(bar), bar_(bar) { bar->parentWidget()->installEventFilter(this); }
    void place() {
        QWidget* host = bar_->parentWidget();
        // The width is at least 320, or the text's natural width if wider, but never more than the
        // window width minus 32. Example: an 800-wide window and a 200-wide hint give min(768,
        // 320) = 320; a 300-wide window gives 268.
        const int width = std::min(host->width() - 32, std::max(320, bar_->sizeHint().width()));
        bar_->setFixedWidth(width);
        bar_->adjustSize();
        // Centred horizontally, 20 pixels above the window's bottom edge.
        bar_->move((host->width() - width) / 2, host->height() - bar_->height() - 20);
        // Raised so that siblings added later do not cover it.
        bar_->raise();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == bar_->parentWidget() && event->type() == QEvent::Resize) place();
        // Returns false, so the window still handles its own resize.
        return false;
    }

private:
    QLabel* bar_;
};

}  // namespace

bool askConfirmation(QWidget* context, const QString& message) {
    // Parented to the context's window so the dialog sits over it; a null context gives an
    // unparented dialog.
    QDialog dialog(context ? context->window() : nullptr);
    dialog.setObjectName(QStringLiteral("confirmationDialog"));
    dialog.setWindowTitle(tavlo::tr("تأكيد", "Confirm"));
    dialog.setLayoutDirection(uiDirection());
    dialog.setMinimumWidth(360);
    auto* col = new QVBoxLayout(&dialog);
    col->setContentsMargins(20, 20, 20, 16);
    auto* title = new QLabel(tavlo::tr("تأكيد", "Confirm"), &dialog);
    QFont f = title->font();
    f.setBold(true);
    f.setPointSize(f.pointSize() + 3);
    title->setFont(f);
    auto* text = new QLabel(message, &dialog);
    text->setObjectName(QStringLiteral("confirmationMessage"));
    text->setWordWrap(true);
    alignToStart(title);
    alignToStart(text);
    col->addWidget(title);
    col->addWidget(text);
    col->addSpacing(12);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(tavlo::tr("إلغاء", "Cancel"), &dialog);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    auto* proceed = new QPushButton(tavlo::tr("متابعة", "Continue"), &dialog);
    proceed->setObjectName(QStringLiteral("continueButton"));
    makePrimary(proceed);
    proceed->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(proceed);
    col->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    QObject::connect(proceed, &QPushButton::clicked, &dialog, &QDialog::accept);
    // exec() blocks in a nested event loop; only the continue button accepts.
    return dialog.exec() == QDialog::Accepted;
}

bool confirm(QWidget* context, const QString& message) { return askConfirmation(context, message); }

QString stripErrorPrefixes(QString text) {
    // Each prefix is removed once, at its first occurrence anywhere in the text. Example:
    // "Exception: Bad state: x" becomes "x".
    for (const char* prefix : {"Exception: ", "Invalid argument(s): ", "Invalid argument: ", "Bad state: "}) {
        const QString p = QString::fromLatin1(prefix);
        const auto at = text.indexOf(p);
        if (at >= 0) text.remove(at, p.size());
    }
    return text;
}

QLabel* showMessage(QWidget* context, const QString& text) {
    QWidget* host = context ? context->window() : nullptr;
    // With no context there is no window, so no bar is shown and null is returned.
    if (!host) return nullptr;
    // One bar per window: a newer message replaces the one on display.
    if (auto* old = host->findChild<QLabel*>(QStringLiteral("messageBar"), Qt::FindDirectChildrenOnly)) {
        // The old bar's name is cleared so that, until deferred deletion runs, the next lookup
        // finds only the new bar.
        old->setObjectName(QString());
        old->hide();
        old->deleteLater();
    }
    auto* bar = new QLabel(stripErrorPrefixes(text), host);
    bar->setObjectName(QStringLiteral("messageBar"));
    bar->setWordWrap(true);
    bar->setLayoutDirection(uiDirection());
    alignToStart(bar);
    auto* placer = new MessageBarPlacer(bar);
    placer->place();
    bar->show();
    QPointer<QLabel> guard(bar);
    // The bar is the timer's context, so the timeout is dropped if the bar dies first; the guard
    // checks again before deleting.
    QTimer::singleShot(kMessageMillis, bar, [guard] {
        if (guard) guard->deleteLater();
    });
    return bar;
}

QLabel* showMessage(QWidget* context, const std::string& utf8) { return showMessage(context, qs(utf8)); }

}  // namespace tavlo::ui
