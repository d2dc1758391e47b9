#pragma once
// The counter calculator's state machine, without any widget: four
// operations applied left to right as they are entered, "=" repeatable,
// results shown and carried on at smartNumber's two-decimal precision.

#include <optional>
#include <string>

namespace tavlo {

class Calculator {
public:
    // One key: "0".."9", ".", "C", "⌫", "±", "%", "+", "-", "×", "÷", "=".
    // Unknown keys are ignored.
    void press(const std::string& key);

    const std::string& display() const { return display_; }
    const std::string& expression() const { return expression_; }

    void input(const std::string& key);
    void clear();
    void backspace();
    void negate();
    void percent();
    void choose(const std::string& op);
    void calculate();

private:
    double readDisplay() const;
    // Applies the pending operation to x; false on division by zero.
    bool apply(double x);

    std::string display_ = "0";
    std::optional<double> accumulator_;
    std::optional<std::string> operator_;
    std::optional<double> lastOperand_;
    std::optional<std::string> lastOperator_;
    std::string expression_;
    bool fresh_ = true;
};

}  // namespace tavlo
