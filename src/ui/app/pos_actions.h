#pragma once
// What the shell's keyboard shortcuts ask of the point-of-sale screen. The
// point-of-sale screen implements it; the shell finds it on the page on
// display.

namespace tavlo::ui {

class PointOfSaleActions {
public:
    virtual ~PointOfSaleActions() = default;
    virtual void newDraft() = 0;            // F2, Ctrl+N
    virtual void focusSearch() = 0;         // F4
    virtual void reloadData() = 0;          // F5
    virtual void togglePriceMode() = 0;     // F8
    virtual void checkout() = 0;            // F9
    virtual void closeEmptyDraft() = 0;     // Ctrl+W
    virtual void clearSearch() = 0;         // Esc
};

}  // namespace tavlo::ui
