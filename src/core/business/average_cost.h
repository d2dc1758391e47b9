#pragma once
// The moving average cost of one base unit. q = stock before the change,
// k = cost before it, b = the line's base quantity, u = the line's cost of one
// base unit (line cost ÷ conversion factor).

namespace tavlo {

// After a purchase line: (q·k + b·u) ÷ (q + b); u when q + b is 0 or when
// the stock before the purchase was not above 0.
double averageCostAfterPurchase(double q, double k, double b, double u);

// After a purchase return line or the reversal of a purchase line:
// (q·k − b·u) ÷ (q − b) when q − b > 0, never below 0; 0 otherwise.
double averageCostAfterPurchaseRemoval(double q, double k, double b, double u);

}  // namespace tavlo
