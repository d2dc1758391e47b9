#include "business/average_cost.h"

#include <algorithm>

namespace tavlo {

double averageCostAfterPurchase(double q, double k, double b, double u) {
    // Stock at or below zero has no cost basis to average with: weighing the
    // old cost by a negative quantity would give nonsense (even a negative
    // cost), so the goods on hand cost what this line paid.
    if (q <= 0) return u;
    const double stock = q + b;
    return stock != 0 ? (q * k + b * u) / stock : u;
}

double averageCostAfterPurchaseRemoval(double q, double k, double b, double u) {
    const double stock = q - b;
    if (!(stock > 0)) return 0;
    return std::max(0.0, (q * k - b * u) / stock);
}

}  // namespace tavlo
