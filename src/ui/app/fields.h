#pragma once
// The standard entry field, the retail-price field with its live margin, and
// the test that decides whether the space bar belongs to a text field.

#include <QLabel>
#include <QLineEdit>
#include <QWidget>

namespace tavlo::ui {

// A labelled entry field followed by a 10-pixel gap. Text fields follow the
// interface direction; number fields are always left to right, aligned to
// the end, ask for a decimal keypad and select their whole content when they
// get the focus, so a new number replaces the old one (read the text with
// parseNumber). With a label suffix, the label is a row: the text, a 6-pixel
// gap, the suffix.
class AppField : public QWidget {
    Q_OBJECT
public:
    AppField(const QString& label, bool number = false, QWidget* labelSuffix = nullptr, QWidget* parent = nullptr);
    QLineEdit* edit() const { return edit_; }
    QLabel* label() const { return label_; }
    bool isNumber() const { return number_; }
    QString text() const { return edit_->text(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLabel* label_;
    QLineEdit* edit_;
    bool number_;
};

AppField* appField(const QString& label, bool number = false, QWidget* labelSuffix = nullptr,
                   QWidget* parent = nullptr);

// Marks an editor as a number field (left to right, decimal keypad); the
// space-bar test below treats it as a number field.
void markAsNumberField(QLineEdit* edit);
bool isNumberField(const QWidget* widget);

// The margin suffix of a retail price over a cost: "+25.0%" in blue, "-10.0%"
// in red, empty when the cost is not above 0. Prices and costs are read with
// parseNumber (empty or unreadable counts as 0).
struct Margin {
    QString text;  // empty: no suffix
    bool negative = false;
};
Margin retailMargin(const QString& priceText, const QString& costText);

// A number field for a retail price; its label shows the margin over the
// cost field's value, updated whenever either text changes.
class RetailSalePriceField : public AppField {
    Q_OBJECT
public:
    RetailSalePriceField(QLineEdit* cost, const QString& label, QWidget* parent = nullptr);
    QLabel* marginLabel() const { return margin_; }

private:
    void refresh();
    QLineEdit* cost_;
    QLabel* margin_;
};

RetailSalePriceField* retailSalePriceField(QLineEdit* cost, const QString& label = QString(), QWidget* parent = nullptr);

// True when the focus is in an editable text field that is not a number
// field; false when it is elsewhere or in a number field.
bool focusedFieldNeedsSpaceCharacter();

}  // namespace tavlo::ui
