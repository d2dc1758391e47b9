#pragma once
// The counter calculator: the expression and the display (always left to
// right) on a white panel, and twenty keys laid out in the reading direction.

#include <QWidget>
#include <map>

#include "ui/screens/tools/calculator.h"

class QLabel;
class QPushButton;

namespace tavlo::ui {

class CalculatorPage : public QWidget {
    Q_OBJECT
public:
    explicit CalculatorPage(QWidget* parent = nullptr);

    QString display() const;
    QString expression() const;
    QPushButton* key(const QString& label) const;
    void press(const QString& key);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void fitDisplay();

    Calculator calc_;
    QLabel* expression_;
    QLabel* display_;
    std::map<QString, QPushButton*> keys_;
};

}  // namespace tavlo::ui
