#pragma once
// The keyboard help dialog: every shortcut of the shell with its meaning.

#include <QDialog>
#include <vector>

namespace tavlo::ui {

struct ShortcutHelpRow {
    const char* key;  // always shown left to right
    const char* ar;
    const char* en;
};

const std::vector<ShortcutHelpRow>& keyboardHelpRows();

class KeyboardHelpDialog : public QDialog {
    Q_OBJECT
public:
    explicit KeyboardHelpDialog(QWidget* parent = nullptr);
};

}  // namespace tavlo::ui
