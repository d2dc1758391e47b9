#pragma once
// The owner's figures: the period report, the cash balance, the all-time
// financial position and the total of customer debts. Every call reads the
// store as it is at that moment, from one consistent state; nothing is
// cached or stored.

#include <cstdint>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/value.h"

namespace tavlo {

class AppDatabase;

// The period report. Money and quantities are doubles; a sum over no rows
// is 0.
struct PeriodReport {
    double sales = 0;            // completed sales − sale returns of the period
    double cost = 0;             // their stored cost − the cost of the returned lines
    double expenses = 0;         // active expenses dated in the period
    double profit = 0;           // sales − cost − expenses
    std::int64_t invoices = 0;   // completed sales in the period
    Rows best;                   // product_name, quantity, total: 10 best sellers by quantity
    Rows low;                    // active products at or below low_stock (all warehouses), 30
    double purchases = 0;        // completed purchases − purchase returns of the period
    double saleReturns = 0;      // sale returns of the period
    double purchaseReturns = 0;  // purchase returns of the period
    double receivables = 0;      // positive balances of active customers
    double payables = 0;         // positive balances of active suppliers
    double inventoryValue = 0;   // quantity × cost_price over active products
    double cash = 0;             // cashBalance()
    Rows slow;                   // name, quantity, sale_price, sold: 20 slowest active products
    Rows invoiceProfits;         // invoice_no, customer_name, total, paid, profit, created_at: newest 100
};

// All-time position.
struct FinancialPosition {
    double inventory = 0;
    double cash = 0;
    double receivables = 0;
    double payables = 0;
    double revenue = 0;
    double expenses = 0;
    double profit = 0;
    double netAssets = 0;  // inventory + cash + receivables − payables
};

// Keys in the order the report lists them.
Json toJson(const PeriodReport& r);
Json toJson(const FinancialPosition& p);

// The statements of the report that filter by period, for checking their
// query plans. Each takes the period start and end texts as its two
// parameters.
namespace report_sql {
extern const std::string_view kSalesInPeriod;      // ids and figures of completed sales
extern const std::string_view kLinesOfSaleRange;   // lines of a range of sale ids (not a period)
extern const std::string_view kLinesInPeriod;      // lines of completed sales, joined to them
extern const std::string_view kInvoiceProfits;     // newest 100 completed sales with their profit
extern const std::string_view kSaleReturnsInPeriod;
extern const std::string_view kReturnCostInPeriod;
extern const std::string_view kExpensesInPeriod;
extern const std::string_view kPurchasesInPeriod;
extern const std::string_view kPurchaseReturnsInPeriod;
}  // namespace report_sql

class Reports {
public:
    explicit Reports(AppDatabase& store) : store_(store) {}

    // from: the period's start as local ISO text (compared as text); to: any
    // local ISO text of the last day, whose time of day is ignored: the
    // period ends with that day. Both must begin with a YYYY-MM-DD date.
    PeriodReport report(const std::string& from, const std::string& to);
    // opening_balance (0 when empty or not a plain decimal number) plus the
    // receipts minus the disbursements of the cash box.
    double cashBalance();
    FinancialPosition financialPosition();
    // Positive balances of active customers.
    double totalCustomerDebt();

    // The text that ends a period whose last day is the date of `to`: the
    // last representable moment of that day, so that a time written with
    // microseconds in its final millisecond still falls inside.
    static std::string periodEndText(const std::string& to);
    // The number of opening_balance: a plain decimal number with optional
    // surrounding blanks, else 0.
    static double parseOpeningBalance(const std::string& text);

private:
    AppDatabase& store_;
};

}  // namespace tavlo
