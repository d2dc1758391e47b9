#pragma once
// The barcode entry screen: a field that a keyboard-wedge reader types into.
// Single mode closes and gives the normalised code; continuous mode hands
// every code to onCode and stays open, counting the accepted ones. This
// desktop has no camera scanner: codes come from the keyboard field alone.

#include <QDialog>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tavlo::ui {

class BarcodeScannerPage : public QDialog {
    Q_OBJECT
public:
    using OnCode = std::function<bool(const QString& code)>;

    BarcodeScannerPage(bool continuous, OnCode onCode, QWidget* parent = nullptr);

    // Single mode: the code given, once the screen closed with one.
    std::optional<QString> code() const { return code_; }
    int acceptedCount() const { return count_; }

    QLineEdit* field() const { return field_; }
    QPushButton* submitButton() const { return submit_; }
    QLabel* status() const { return status_; }

    void submit();

    // Opens the screen in single mode; the code, or none when it was closed.
    static std::optional<QString> scanOnce(QWidget* parent);

private:
    bool continuous_;
    OnCode onCode_;
    std::optional<QString> code_;
    int count_ = 0;
    QLineEdit* field_;
    QPushButton* submit_;
    QLabel* status_;
};

}  // namespace tavlo::ui
