#pragma once
// The desktop shell: the navy sidebar of destinations (filtered by the
// signed-in user's permissions) on the leading side, the content area with
// the selected destination's page, and the keyboard shortcuts.

#include <QFrame>
#include <QPointer>
#include <functional>
#include <vector>

#include "ui/app/page_env.h"

class QPushButton;
class QVBoxLayout;

namespace tavlo::ui {

class PointOfSaleActions;

class DesktopShell : public QFrame {
    Q_OBJECT
public:
    // Makes the page of a destination; createDestinationPage unless given.
    using PageFactory = std::function<QWidget*(int index, PageEnv& env)>;

    DesktopShell(AppContext& ctx, Navigator& nav, QWidget* parent = nullptr);
    DesktopShell(AppContext& ctx, Navigator& nav, PageFactory pages, QWidget* parent = nullptr);

    int selectedIndex() const { return selected_; }
    int refreshCounter() const { return refreshCounter_; }
    // "desktop-" + refresh counter + "-" + index: a new key means a new page.
    QString pageKey() const;
    QWidget* currentPage() const { return page_; }
    // The destinations shown in the sidebar, in order.
    std::vector<int> visibleDestinations() const;

    // Selects a destination the user may open; selecting the one on display
    // keeps its page as it is.
    void select(int index);
    // Reloads the page on display from scratch.
    void refreshData();
    // Redraws sidebar and page (a language change), keeping the selection.
    void rebuild();
    // Opens the keyboard help (F12).
    void showKeyboardHelp();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildSidebar();
    void buildPage();
    void bindShortcuts();
    // Selects the point of sale, then after the next frame runs the action on
    // its screen when that exists.
    template <class Fn>
    void inPointOfSale(Fn action);
    PointOfSaleActions* pointOfSale() const;

    AppContext& ctx_;
    PageEnv env_;
    PageFactory pages_;
    int selected_ = 0;
    int refreshCounter_ = 0;
    QFrame* sidebar_ = nullptr;
    QWidget* content_ = nullptr;
    QVBoxLayout* contentLayout_ = nullptr;
    QPointer<QWidget> page_;
};

}  // namespace tavlo::ui
