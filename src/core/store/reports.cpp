#include "store/reports.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <numeric>
#include <unordered_map>

#include "store/app_database.h"
#include "store/queries.h"
#include "util/errors.h"

namespace tavlo {

namespace report_sql {
// Completed sales of the period through idx_sales_created: their ids pick
// their lines, and their figures are summed by the caller.
const std::string_view kSalesInPeriod =
    "SELECT id, total, cost_total FROM sales "
    "WHERE status = 'completed' AND created_at BETWEEN ?1 AND ?2";
// The lines of a range of sale ids through idx_sale_items_sale, for a period
// whose sales fill most of the ids between its first and its last: the
// caller keeps the lines of the period's sales. Lines are found in sale order
// and read in storage order, which costs far less than looking up the lines
// of each sale in turn.
const std::string_view kLinesOfSaleRange =
    "SELECT sale_id, product_id, product_name, quantity, total FROM sale_items WHERE sale_id BETWEEN ?1 AND ?2";
// The period's lines joined to their sales, for a period whose sales are
// scattered among many ids outside it (sales received late from another
// device, held invoices).
const std::string_view kLinesInPeriod =
    "SELECT i.product_id, i.product_name, i.quantity, i.total "
    "FROM sales s JOIN sale_items i ON i.sale_id = s.id "
    "WHERE s.status = 'completed' AND s.created_at BETWEEN ?1 AND ?2";
const std::string_view kInvoiceProfits =
    "SELECT invoice_no, customer_name, total, paid, total - cost_total AS profit, created_at FROM sales "
    "WHERE status = 'completed' AND created_at BETWEEN ?1 AND ?2 ORDER BY created_at DESC, id DESC LIMIT 100";
// Returns count in the period in which they were made, not that of the sale.
const std::string_view kSaleReturnsInPeriod =
    "SELECT TOTAL(total) FROM sale_returns WHERE created_at BETWEEN ?1 AND ?2";
const std::string_view kReturnCostInPeriod =
    "SELECT TOTAL(quantity * cost_price) FROM sale_return_items "
    "WHERE return_id IN (SELECT id FROM sale_returns WHERE created_at BETWEEN ?1 AND ?2)";
const std::string_view kExpensesInPeriod =
    "SELECT TOTAL(amount) FROM expenses WHERE active = 1 AND expense_date BETWEEN ?1 AND ?2";
const std::string_view kPurchasesInPeriod =
    "SELECT TOTAL(total) FROM purchases WHERE status = 'completed' AND created_at BETWEEN ?1 AND ?2";
const std::string_view kPurchaseReturnsInPeriod =
    "SELECT TOTAL(total) FROM purchase_returns WHERE created_at BETWEEN ?1 AND ?2";
}  // namespace report_sql

namespace {

bool startsWithDate(const std::string& s) {
    if (s.size() < 10) return false;
    for (std::size_t i = 0; i < 10; ++i) {
        const bool dash = i == 4 || i == 7;
        if (dash ? s[i] != '-' : (s[i] < '0' || s[i] > '9')) return false;
    }
    return true;
}

double number(Database& db, std::string_view sql, const std::vector<Value>& params = {}) {
    return db.scalar(sql, params).toDouble();
}

double positiveBalances(Database& db, const char* table) {
    // table is one of two fixed names.
    return number(db, std::string("SELECT TOTAL(balance) FROM ") + table + " WHERE active = 1 AND balance > 0");
}

double inventoryAtCost(Database& db) {
    return number(db, "SELECT TOTAL(quantity * cost_price) FROM products WHERE active = 1");
}

// The period's lines summed per product and per name under which it was
// sold. Products are found through a table indexed by id (ids are dense row
// ids), so each line costs one array read rather than hash look-ups; ids
// beyond the table go to a map.
class LineTotals {
public:
    // What each line touches sits in its first 64 bytes, the short name
    // included, so that the usual line costs one cache line.
    struct alignas(64) Sold {
        std::uint32_t next;     // the product's next name, or kNone
        std::uint32_t nameSize;
        char shortName[40];     // the name's first bytes
        double quantity;
        double total;
        std::int64_t productId;
        std::string name;

        bool named(std::string_view n) const {
            if (n.size() != nameSize) return false;
            if (n.size() <= sizeof shortName) return std::memcmp(n.data(), shortName, n.size()) == 0;
            return name == n;
        }
    };
    static constexpr std::uint32_t kNone = 0xffffffff;

    explicit LineTotals(std::int64_t maxProductId)
        : head_(maxProductId >= 0 && maxProductId < kDenseLimit ? static_cast<std::size_t>(maxProductId) + 1 : 0,
                kNone) {}

    void add(std::int64_t productId, std::string_view name, double quantity, double total) {
        std::uint32_t* link = headOf(productId);
        while (*link != kNone) {
            Sold& s = sold_[*link];
            if (s.named(name)) {
                s.quantity += quantity;
                s.total += total;
                return;
            }
            link = &s.next;
        }
        *link = static_cast<std::uint32_t>(sold_.size());
        Sold& s = sold_.emplace_back();
        s.next = kNone;
        s.nameSize = static_cast<std::uint32_t>(name.size());
        std::memcpy(s.shortName, name.data(), std::min(name.size(), sizeof s.shortName));
        s.quantity = quantity;
        s.total = total;
        s.productId = productId;
        s.name = std::string(name);
    }

    // One line as read, its name copied into a batch's text buffer.
    struct Line {
        std::int64_t productId;
        std::size_t nameAt, nameSize;
        double quantity, total;
    };

    // Adds a batch of lines. The entries the lines will touch are fetched
    // into the cache ahead of the additions: lines arrive in sale order, so
    // their products are scattered over the whole table, and waiting for
    // each one in turn is most of the cost of a long period.
    void add(const std::vector<Line>& batch, const std::string& names) {
        for (const auto& l : batch) __builtin_prefetch(headOf(l.productId));
        for (const auto& l : batch) {
            const std::uint32_t i = *headOf(l.productId);
            if (i != kNone) __builtin_prefetch(&sold_[i]);
        }
        for (const auto& l : batch)
            add(l.productId, std::string_view(names).substr(l.nameAt, l.nameSize), l.quantity, l.total);
    }

    // What a product sold under all its names.
    double quantityOf(std::int64_t productId) {
        double q = 0;
        for (std::uint32_t i = *headOf(productId); i != kNone; i = sold_[i].next) q += sold_[i].quantity;
        return q;
    }

    std::vector<Sold>& entries() { return sold_; }

private:
    static constexpr std::int64_t kDenseLimit = 10'000'000;

    std::uint32_t* headOf(std::int64_t productId) {
        if (productId >= 0 && static_cast<std::size_t>(productId) < head_.size())
            return &head_[static_cast<std::size_t>(productId)];
        return &overflow_.try_emplace(productId, kNone).first->second;
    }

    std::vector<std::uint32_t> head_;
    std::unordered_map<std::int64_t, std::uint32_t> overflow_;
    std::vector<Sold> sold_;
};


// A sum of many amounts with its rounding error carried along (Neumaier), so
// that a year of sales adds up as exactly as SQLite's own TOTAL.
class Sum {
public:
    void add(double x) {
        const double t = sum_ + x;
        carry_ += std::abs(sum_) >= std::abs(x) ? (sum_ - t) + x : (x - t) + sum_;
        sum_ = t;
    }
    double value() const { return sum_ + carry_; }

private:
    double sum_ = 0, carry_ = 0;
};

// The completed sales of a period: their figures, and which sale ids are
// theirs, as one flag per id between the first and the last.
struct PeriodSales {
    Sum total, cost;
    std::int64_t count = 0;
    std::int64_t first = 0, last = -1;
    std::vector<std::uint8_t> inPeriod;  // index: id - first

    bool has(std::int64_t saleId) const {
        return saleId >= first && saleId <= last && inPeriod[static_cast<std::size_t>(saleId - first)] != 0;
    }
    // Whether the period's sales fill at least half of the ids between their
    // first and their last, so that reading every line of that range and
    // keeping theirs costs less than looking up each sale's lines.
    bool dense() const { return count > 0 && count * 2 >= last - first + 1; }
};

PeriodSales readPeriodSales(Database& db, const std::vector<Value>& period) {
    PeriodSales sales;
    std::vector<std::int64_t> ids;
    Statement st(db, report_sql::kSalesInPeriod);
    st.bindAll(period);
    while (st.step()) {
        ids.push_back(st.intAt(0));
        sales.total.add(st.doubleAt(1));
        sales.cost.add(st.doubleAt(2));
    }
    sales.count = static_cast<std::int64_t>(ids.size());
    if (ids.empty()) return sales;
    const auto [lo, hi] = std::minmax_element(ids.begin(), ids.end());
    sales.first = *lo;
    sales.last = *hi;
    if (sales.dense()) {
        sales.inPeriod.assign(static_cast<std::size_t>(sales.last - sales.first + 1), 0);
        for (const std::int64_t id : ids) sales.inPeriod[static_cast<std::size_t>(id - sales.first)] = 1;
    }
    return sales;
}

// Adds the lines a statement yields, product id, name, quantity and total
// from column `at` on, keeping those for which keep() holds, in batches.
template <class Keep>
void addLines(Statement& st, int at, Keep keep, LineTotals& lines) {
    constexpr std::size_t kBatch = 256;
    std::vector<LineTotals::Line> batch;
    batch.reserve(kBatch);
    std::string names;
    bool more = true;
    while (more) {
        batch.clear();
        names.clear();
        while (batch.size() < kBatch && (more = st.step())) {
            if (!keep(st)) continue;
            const std::string_view name = st.textAt(at + 1);
            batch.push_back({st.intAt(at), names.size(), name.size(), st.doubleAt(at + 2), st.doubleAt(at + 3)});
            names += name;
        }
        lines.add(batch, names);
    }
}

// The period's lines summed per product and name.
void readPeriodLines(Database& db, const std::vector<Value>& period, const PeriodSales& sales, LineTotals& lines) {
    if (sales.count == 0) return;
    if (sales.dense()) {
        Statement st(db, report_sql::kLinesOfSaleRange);
        st.bindAll({sales.first, sales.last});
        addLines(st, 1, [&](const Statement& row) { return sales.has(row.intAt(0)); }, lines);
    } else {
        Statement st(db, report_sql::kLinesInPeriod);
        st.bindAll(period);
        addLines(st, 0, [](const Statement&) { return true; }, lines);
    }
}

// The `count` product names that sold most in the period, then by name and
// product id.
Rows bestSellers(LineTotals& lines, std::size_t count) {
    const auto& sold = lines.entries();
    std::vector<std::uint32_t> order(sold.size());
    std::iota(order.begin(), order.end(), 0u);
    const std::size_t bestCount = std::min(count, sold.size());
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(bestCount), order.end(),
                      [&](std::uint32_t x, std::uint32_t y) {
                          const auto& a = sold[x];
                          const auto& b = sold[y];
                          if (a.quantity != b.quantity) return a.quantity > b.quantity;
                          if (const int c = a.name.compare(b.name); c != 0) return c < 0;
                          return a.productId < b.productId;
                      });
    const auto columns =
        std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"product_name", "quantity", "total"});
    Rows rows;
    for (std::size_t i = 0; i < bestCount; ++i) {
        const auto& b = sold[order[i]];
        rows.emplace_back(columns, std::vector<Value>{b.name, b.quantity, b.total});
    }
    return rows;
}

// The `count` active products that sold least in the period, then by name
// (byte order, as SQLite compares text), then by id. Only the products that
// enter the running selection are copied out of their rows.
Rows slowMovers(Database& db, LineTotals& lines, std::size_t count) {
    struct Slow {
        double sold;
        std::string name;
        std::int64_t id;
        double quantity, salePrice;
    };
    auto before = [](double soldA, std::string_view nameA, std::int64_t idA, const Slow& b) {
        if (soldA != b.sold) return soldA < b.sold;
        if (const int c = nameA.compare(b.name); c != 0) return c < 0;
        return idA < b.id;
    };
    std::vector<Slow> least;  // kept in order, at most `count`
    least.reserve(count + 1);
    Statement st(db, "SELECT id, name, quantity, sale_price FROM products WHERE active = 1");
    while (st.step()) {
        const std::int64_t id = st.intAt(0);
        const double sold = lines.quantityOf(id);
        const std::string_view name = st.textAt(1);
        if (least.size() == count && (count == 0 || !before(sold, name, id, least.back()))) continue;
        const auto at = std::find_if(least.begin(), least.end(),
                                     [&](const Slow& s) { return before(sold, name, id, s); });
        least.insert(at, Slow{sold, std::string(name), id, st.doubleAt(2), st.doubleAt(3)});
        if (least.size() > count) least.pop_back();
    }
    const auto columns = std::make_shared<const std::vector<std::string>>(
        std::vector<std::string>{"name", "quantity", "sale_price", "sold"});
    Rows rows;
    for (const auto& s : least) rows.emplace_back(columns, std::vector<Value>{s.name, s.quantity, s.salePrice, s.sold});
    return rows;
}
}  // namespace

// ---- texts and numbers --------------------------------------------------------

std::string Reports::periodEndText(const std::string& to) { return to.substr(0, 10) + "T23:59:59.999999"; }

double Reports::parseOpeningBalance(const std::string& text) {
    std::size_t b = 0, e = text.size();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (b < e && blank(text[b])) ++b;
    while (e > b && blank(text[e - 1])) --e;
    // from_chars takes a minus sign but neither a plus sign nor blanks.
    if (b < e && text[b] == '+') {
        ++b;
        if (b < e && text[b] == '-') return 0;
    }
    if (b == e) return 0;
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data() + b, text.data() + e, v);
    if (ec != std::errc() || end != text.data() + e || !std::isfinite(v)) return 0;
    return v;
}

// ---- the figures --------------------------------------------------------------

double Reports::cashBalance() {
    Database& db = store_.database();
    ReadSnapshot snapshot(db);
    const double opening = parseOpeningBalance(store_.setting("opening_balance"));
    const double movements =
        number(db, "SELECT TOTAL(CASE WHEN type = 'قبض' THEN amount ELSE -amount END) FROM cash_entries");
    return opening + movements;
}

double Reports::totalCustomerDebt() { return positiveBalances(store_.database(), "customers"); }

PeriodReport Reports::report(const std::string& from, const std::string& to) {
    if (!startsWithDate(from) || !startsWithDate(to)) throw InvalidInputError("تاريخ غير صالح");
    const std::vector<Value> period{from, periodEndText(to)};

    Database& db = store_.database();
    ReadSnapshot snapshot(db);
    PeriodReport r;

    const PeriodSales periodSales = readPeriodSales(db, period);
    const double grossSales = periodSales.total.value();
    const double salesCost = periodSales.cost.value();
    r.invoices = periodSales.count;
    r.saleReturns = number(db, report_sql::kSaleReturnsInPeriod, period);
    const double returnCost = number(db, report_sql::kReturnCostInPeriod, period);
    r.expenses = number(db, report_sql::kExpensesInPeriod, period);
    r.sales = grossSales - r.saleReturns;
    r.cost = salesCost - returnCost;
    r.profit = r.sales - r.cost - r.expenses;

    // The lines of the period are read once and summed here, per product
    // and per name under which it was sold: that serves both the best
    // sellers (per product and name) and the slow movers (per product), and
    // is several times faster than letting SQLite sort the 600,000 lines of
    // a busy year into groups.
    LineTotals lines(db.scalar("SELECT COALESCE(MAX(id), 0) FROM products").toInt());
    readPeriodLines(db, period, periodSales, lines);
    r.best = bestSellers(lines, 10);

    r.low = db.query("SELECT * FROM products WHERE active = 1 AND quantity <= low_stock ORDER BY quantity, id LIMIT 30");
    r.purchaseReturns = number(db, report_sql::kPurchaseReturnsInPeriod, period);
    r.purchases = number(db, report_sql::kPurchasesInPeriod, period) - r.purchaseReturns;
    r.receivables = positiveBalances(db, "customers");
    r.payables = positiveBalances(db, "suppliers");
    r.inventoryValue = inventoryAtCost(db);
    r.cash = cashBalance();

    // Slow movers: every active product with what it sold in the period.
    r.slow = slowMovers(db, lines, 20);

    r.invoiceProfits = db.query(report_sql::kInvoiceProfits, period);
    return r;
}

FinancialPosition Reports::financialPosition() {
    Database& db = store_.database();
    ReadSnapshot snapshot(db);
    FinancialPosition p;
    p.inventory = inventoryAtCost(db);
    p.cash = cashBalance();
    p.receivables = positiveBalances(db, "customers");
    p.payables = positiveBalances(db, "suppliers");
    const auto sales = db.queryRow("SELECT TOTAL(total), TOTAL(cost_total) FROM sales WHERE status = 'completed'");
    const double returns = number(db, "SELECT TOTAL(total) FROM sale_returns");
    const double returnCost = number(db, "SELECT TOTAL(quantity * cost_price) FROM sale_return_items");
    p.revenue = sales->at(0).toDouble() - returns;
    p.expenses = number(db, "SELECT TOTAL(amount) FROM expenses WHERE active = 1");
    p.profit = p.revenue - (sales->at(1).toDouble() - returnCost) - p.expenses;
    p.netAssets = p.inventory + p.cash + p.receivables - p.payables;
    return p;
}

// ---- JSON -----------------------------------------------------------------------

Json toJson(const PeriodReport& r) {
    Json o = Json::object();
    o["sales"] = r.sales;
    o["cost"] = r.cost;
    o["expenses"] = r.expenses;
    o["profit"] = r.profit;
    o["invoices"] = r.invoices;
    o["best"] = toJson(r.best);
    o["low"] = toJson(r.low);
    o["purchases"] = r.purchases;
    o["saleReturns"] = r.saleReturns;
    o["purchaseReturns"] = r.purchaseReturns;
    o["receivables"] = r.receivables;
    o["payables"] = r.payables;
    o["inventoryValue"] = r.inventoryValue;
    o["cash"] = r.cash;
    o["slow"] = toJson(r.slow);
    o["invoiceProfits"] = toJson(r.invoiceProfits);
    return o;
}

Json toJson(const FinancialPosition& p) {
    Json o = Json::object();
    o["inventory"] = p.inventory;
    o["cash"] = p.cash;
    o["receivables"] = p.receivables;
    o["payables"] = p.payables;
    o["revenue"] = p.revenue;
    o["expenses"] = p.expenses;
    o["profit"] = p.profit;
    o["netAssets"] = p.netAssets;
    return o;
}

}  // namespace tavlo
