#pragma once
// Pieces shared by the access screens: the centred column and the PIN field.

#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>

namespace tavlo::ui {

// A card at most 430 pixels wide, centred on the page; returns its layout.
QVBoxLayout* centredColumn(QWidget* page, int maxWidth = 430);
// Hidden input (each character a bullet), numeric keypad.
void makePinField(QLineEdit* edit);

}  // namespace tavlo::ui
