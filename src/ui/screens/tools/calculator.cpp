/*
 * Implements the calculator state machine over string keys. press routes each key to one handler,
 * and every handler edits display_, expression_ and the pending accumulator_/operator_ pair.
 * fresh_ marks that the next digit starts a new number instead of appending. choose applies any
 * pending operation before storing the new operator, so 2 + 3 × 4 gives 20. calculate applies the
 * pending step and remembers its operand and operator, so a further = repeats that step; division
 * by zero puts kError on the display and clears the pending pair.
 */
#include "ui/screens/tools/calculator.h"

#include <algorithm>

#include "text/number_format.h"
#include "text/number_parse.h"

namespace tavlo {

namespace {
const std::string kError = "خطأ";
const std::string kDivideByZero = "لا يمكن القسمة على صفر";

// The multiply and divide keys are the × and ÷ characters, not * and /.
bool isOperator(const std::string& k) { return k == "+" || k == "-" || k == "×" || k == "÷"; }

// Removes the last UTF-8 character.
void popCharacter(std::string& s) {
    if (s.empty()) return;
    std::size_t i = s.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    s.erase(i);
}

std::size_t characterCount(const std::string& s) {
    // Counts only bytes that are not continuation bytes, so each UTF-8 character counts once.
    return std::size_t(std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}
}  // namespace

void Calculator::press(const std::string& key) {
    // Digit and dot keys are single bytes; every other key is compared as a whole string, and a
    // key matching none of them does nothing.
    if (key.size() == 1 && ((key[0] >= '0' && key[0] <= '9') || key[0] == '.'))
        input(key);
    else if (key == "C")
        clear();
    else if (key == "⌫")
        backspace();
    else if (key == "±")
        negate();
    else if (key == "%")
        percent();
    else if (isOperator(key))
        choose(key);
    else if (key == "=")
        calculate();
}

double Calculator::readDisplay() const {
    std::string text = display_;
    std::erase(text, ',');  // smartNumber's group separators
    return parseNumber(text).value_or(0);
}

void Calculator::input(const std::string& key) {
    // After an error, typing starts again from 0; fresh_ is already set, so the digit replaces it.
    if (display_ == kError) display_ = "0";
    // A second dot inside the number being typed is ignored; when fresh_ is set a new number
    // starts, so the old dot does not count.
    if (key == "." && display_.find('.') != std::string::npos && !fresh_) return;
    if (fresh_) {
        // A leading dot becomes 0., so the display always starts with a digit.
        display_ = key == "." ? "0." : key;
        fresh_ = false;
    } else {
        display_ += key;
    }
}

void Calculator::clear() {
    display_ = "0";
    accumulator_.reset();
    operator_.reset();
    lastOperand_.reset();
    lastOperator_.reset();
    expression_.clear();
    fresh_ = true;
}

void Calculator::backspace() {
    // With one character left, or none, the display resets to 0 instead of going blank.
    if (characterCount(display_) < 2)
        display_ = "0";
    else
        popCharacter(display_);
}

void Calculator::negate() { display_ = smartNumber(-readDisplay()); }

// Divides the shown number by 100, e.g. 50 becomes 0.5, then formats it through smartNumber.
void Calculator::percent() { display_ = smartNumber(readDisplay() / 100); }

void Calculator::choose(const std::string& op) {
    const double v = readDisplay();
    // With no pending pair, or after two operators in a row (fresh_), the shown number becomes the
    // left operand; so + followed by × just replaces the operator.
    if (!accumulator_ || !operator_ || fresh_) {
        accumulator_ = v;
    } else {
        // On division by zero apply has already set the error state, so the new operator is
        // dropped.
        if (!apply(v)) return;
        // apply leaves the formatted result on display_; reading it back carries the displayed
        // precision into the next step.
        accumulator_ = readDisplay();
    }
    operator_ = op;
    expression_ = smartNumber(*accumulator_) + " " + op;
    fresh_ = true;
}

void Calculator::calculate() {
    if (accumulator_ && operator_) {
        // With no second number typed, the left operand is reused, so 5 + = gives 10.
        const double v = fresh_ ? *accumulator_ : readDisplay();
        // Saved before apply clears the pending pair, so that a later = can repeat the step.
        lastOperand_ = v;
        lastOperator_ = operator_;
        apply(v);
    } else if (lastOperator_ && lastOperand_) {
        accumulator_ = readDisplay();
        operator_ = lastOperator_;
        expression_ = smartNumber(*accumulator_) + " " + *operator_;
        apply(*lastOperand_);
    }
}

bool Calculator::apply(double x) {
    const double a = accumulator_.value_or(0);
    const std::string op = operator_.value_or("");
    double result = 0;
    if (op == "+")
        result = a + x;
    else if (op == "-")
        result = a - x;
    else if (op == "×")
        result = a * x;
    else if (op == "÷") {
        // Leaves the error text on both lines and clears the pending pair, returning before any
        // result is written.
        if (x == 0) {
            display_ = kError;
            expression_ = kDivideByZero;
            accumulator_.reset();
            operator_.reset();
            fresh_ = true;
            return false;
        }
        result = a / x;
    }
    display_ = smartNumber(result);
    // Appends to the text choose built, giving the form a op x =.
    expression_ += " " + smartNumber(x) + " =";
    accumulator_.reset();
    operator_.reset();
    fresh_ = true;
    return true;
}

}  // namespace tavlo
