#pragma once
// The window's stack of screens: the sign-in gate at the bottom and the
// screens opened on top of it (from the store-management menu, for
// example), each under a title bar with a back button. Pushed screens are
// made by factories, so a language change can rebuild all of them at once.

#include <QStackedWidget>
#include <functional>
#include <vector>

class QLabel;

namespace tavlo::ui {

class Navigator : public QStackedWidget {
    Q_OBJECT
public:
    using Factory = std::function<QWidget*()>;

    explicit Navigator(QWidget* parent = nullptr);

    // The bottom screen; it is never popped. `rebuildBase` is called by
    // rebuild() to redraw it in the current language.
    void setBase(QWidget* base, std::function<void()> rebuildBase);

    // Opens a screen on top, titled `arTitle`/`enTitle`. A direct child of
    // the page named "titleActions" is moved to the trailing end of the
    // title bar.
    void push(const QString& arTitle, const QString& enTitle, Factory factory);
    void pop();
    void popAll();
    int depth() const { return int(routes_.size()); }
    // The page of the top screen (the base when nothing is pushed).
    QWidget* topPage() const;

    // Redraws the base and recreates every pushed screen from its factory.
    void rebuild();

signals:
    void depthChanged(int depth);

private:
    struct Route {
        QString arTitle, enTitle;
        Factory factory;
        QWidget* frame = nullptr;
        QWidget* page = nullptr;
    };
    void build(Route& route);

    QWidget* base_ = nullptr;
    std::function<void()> rebuildBase_;
    std::vector<Route> routes_;
};

}  // namespace tavlo::ui
