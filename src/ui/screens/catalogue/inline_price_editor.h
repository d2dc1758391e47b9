#pragma once
// The compact price field of a line: left to right, the currency as prefix,
// digits (Western or Arabic-Indic) and decimal separators only. Every valid
// number of 0 or more typed is passed on at once.

#include <QWidget>
#include <functional>

class QLabel;
class QLineEdit;

namespace tavlo::ui {

class InlinePriceEditor : public QWidget {
    Q_OBJECT
public:
    using OnChanged = std::function<void(double)>;

    InlinePriceEditor(double value, const QString& currency, OnChanged onChanged, QWidget* parent = nullptr);

    // The owner's new value: the text follows it while the field has no focus.
    void setValue(double value);
    double value() const { return value_; }
    QLineEdit* edit() const { return edit_; }

    // Whether the filter lets the text in.
    static bool acceptsText(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showValue();

    double value_;
    OnChanged onChanged_;
    QLabel* prefix_;
    QLineEdit* edit_;
};

}  // namespace tavlo::ui
