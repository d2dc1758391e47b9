#pragma once
// The program's main window: the application title and the shop's name,
// laid out in the direction of the chosen language.

#include <QMainWindow>

namespace tavlo::ui {

struct AppContext;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(AppContext& ctx, QWidget* parent = nullptr);

private:
    void rebuild();
    AppContext& ctx_;
};

}  // namespace tavlo::ui
