// BusinessService: sale returns and purchase returns.

#include "business/average_cost.h"
#include "business/business_service.h"
#include "business/line_values.h"
#include "business/values_map.h"
#include "sync/payloads.h"
#include "text/utf8.h"
#include "util/errors.h"

namespace tavlo {

namespace {

// Returns the value unchanged only when it is non-empty text. Blank text and any non-text value
// both become null, so an invoice with no usable sync_uuid is referenced as null in the event.
Value uuidOrNull(const Value& v) { return v.isText() && !v.text().empty() ? v : Value(); }

// The lines of a return event: each row shaped for the event, then the
// identity of the returned invoice line (joined as line_sync_uuid) under
// `lineKey`, then the product's.
Json returnLines(const Rows& rows, const char* lineKey) {
    Json lines = Json::array();
    for (const auto& r : rows) {
        Json line = _financialRowPayload(r);
        // The product uuid is kept aside before the erasures and put back afterwards. Whatever
        // _financialRowPayload produced under line_sync_uuid is dropped, so the invoice line's
        // identity travels only under `lineKey`.
        const Json productUuid = line["product_uuid"];
        line.erase("product_uuid");
        line.erase("line_sync_uuid");
        // line_sync_uuid comes from a LEFT JOIN, so it is null when the return item's invoice line
        // matches no row.
        line[lineKey] = toJson(r["line_sync_uuid"]);
        line["product_uuid"] = productUuid;
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace

// Validates every requested line against a completed sale before the first write. It then inserts
// the return header and items, raises stock, records movements, an optional cash refund, a
// customer ledger entry, an audit record and a sync event, all within one post() call. The result
// holds the return id, number, total and refund.
Json BusinessService::returnSale(const Json& items, std::int64_t saleId, std::optional<std::int64_t> userId,
                                 double refund) {
    if (!items.is_array() || items.empty()) throw InvalidInputError("حدد أصناف المرتجع");

    return post([&](Posting& p) {
        Database& db = p.db;
        // Only completed sales qualify; any other status gives the same not-found error.
        const auto sale = db.queryRow("SELECT * FROM sales WHERE id = ? AND status = 'completed'", {saleId});
        if (!sale) throw InvalidStateError("فاتورة البيع غير موجودة");

        // quantity is in sale units, and base = factor × quantity is the same amount in the base
        // units that stock is kept in.
        struct Line {
            Row item;
            double quantity, factor, base;
        };
        std::vector<Line> lines;
        double total = 0, cost = 0;
        for (const auto& in : items) {
            // The item id must belong to this sale. A missing or unparsable id, or a line of
            // another sale, gives one error.
            const auto itemId = lines::id(lines::field(in, "sale_item_id"));
            const auto item = itemId ? db.queryRow("SELECT * FROM sale_items WHERE id = ? AND sale_id = ?", {*itemId, saleId})
                                     : std::nullopt;
            if (!item) throw InvalidStateError("صنف المرتجع غير موجود في الفاتورة");
            const auto quantity = lines::number(lines::field(in, "quantity"));
            // Earlier lines of this same return count as returned already.
            double returned = db.scalar("SELECT COALESCE(SUM(quantity), 0) FROM sale_return_items WHERE sale_item_id = ?",
                                        {*itemId})
                                  .toDouble();
            for (const auto& l : lines)
                if (l.item["id"].toInt() == *itemId) returned += l.quantity;
            // Example: 10 sold, 3 returned earlier, and this request lists the line twice with 4
            // each. The first passes (4 ≤ 7). The second sees 7 returned, so only 3 are
            // returnable, and it fails.
            const double returnable = (*item)["quantity"].toDouble() - returned;
            // A missing, zero, negative or NaN quantity fails here, since NaN is not > 0. So does
            // any quantity above what remains returnable.
            if (!quantity || !(*quantity > 0) || *quantity > returnable)
                throw InvalidInputError("كمية المرتجع أكبر من الكمية المتاحة");
            // A null conversion_factor counts as 1.
            const double factor =
                (*item)["conversion_factor"].isNull() ? 1 : (*item)["conversion_factor"].toDouble();
            // total uses the sale price per sale unit. cost scales by factor because cost_price is
            // multiplied by base units: 2 boxes of factor 12 at cost 0.5 add 12.
            total += *quantity * (*item)["price"].toDouble();
            cost += factor * *quantity * (*item)["cost_price"].toDouble();
            lines.push_back({*item, *quantity, factor, factor * *quantity});
        }
        // The refund must lie between 0 and the return total. Writing the test as !(refund >= 0)
        // also rejects NaN.
        if (!(refund >= 0) || refund > total) throw InvalidInputError("قيمة الرد النقدي غير صالحة");

        // The return number is reused as the reference of the movements, cash entry, ledger entry
        // and audit record below.
        const std::string returnNo = epochReference("R-");
        db.execute(
            "INSERT INTO sale_returns(return_no, sale_id, customer_id, total, refund_amount, note, created_at, sync_uuid, "
            "sync_version, sync_state) VALUES (?, ?, ?, ?, ?, NULL, ?, ?, 1, 'pending')",
            {returnNo, saleId, (*sale)["customer_id"], total, refund, p.now, AppDatabase::newSyncUuid()});
        const std::int64_t returnId = db.lastInsertId();

        for (const auto& l : lines) {
            const Value productId = l.item["product_id"];
            db.execute(
                "INSERT INTO sale_return_items(return_id, sale_item_id, product_id, product_name, quantity, price, "
                "cost_price, total, sync_uuid, sync_version, sync_state) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 1, 'pending')",
                {returnId, l.item["id"], productId, l.item["product_name"], l.quantity, l.item["price"],
                 l.item["cost_price"], l.quantity * l.item["price"].toDouble(), AppDatabase::newSyncUuid()});
            // Stock rises by the base quantity and is then read back. The movement therefore
            // records the balance after this line, including earlier lines for the same product.
            db.execute("UPDATE products SET quantity = quantity + ? WHERE id = ?", {l.base, productId});
            const double stock = db.scalar("SELECT quantity FROM products WHERE id = ?", {productId}).toDouble();
            // Recorded as inbound base quantity with nothing outbound, valued at the invoice
            // line's cost_price.
            _movement(p.tx, productId.toInt(), "sale_return", returnId, returnNo, l.base, 0, stock,
                      l.item["cost_price"].toDouble(), userId, p.now);
        }
        // A cash entry is written only for a positive refund. Its reference is the return number.
        if (refund > 0)
            db.execute(
                "INSERT INTO cash_entries(type, category, amount, description, reference, created_at) "
                "VALUES ('صرف', 'مرتجع مبيعات', ?, ?, ?, ?)",
                {refund, "مرتجع " + returnNo, returnNo, p.now});
        // A sale with no customer gets no ledger entry. Otherwise the refund and total are passed,
        // in that order.
        if (!(*sale)["customer_id"].isNull())
            _customerEntry(p.tx, (*sale)["customer_id"].toInt(), "sale_return", returnId, returnNo, refund, total, p.now);

        Json newValues = Json::object();
        newValues["sale_id"] = saleId;
        newValues["total"] = total;
        newValues["refund"] = refund;
        newValues["cost"] = cost;
        newValues["items"] = items;
        // Old values are null because the return is new. newValues keeps the request items as
        // given, not the validated lines.
        _audit(p.tx, userId, "return_sale", "sale_return", returnId, returnNo, nullptr, newValues, p.now);

        // The header is re-read so the event carries the values exactly as stored, including the
        // generated sync_uuid.
        const Row stored = *db.queryRow("SELECT * FROM sale_returns WHERE id = ?", {returnId});
        Json event = Json::object();
        event["event_uuid"] = AppDatabase::newSyncUuid();
        event["aggregate_uuid"] = toJson(stored["sync_uuid"]);
        event["sale_uuid"] = toJson(uuidOrNull((*sale)["sync_uuid"]));
        event["return"] = _financialRowPayload(stored);
        // Items are ordered by id, which follows their insertion order above.
        event["items"] = returnLines(db.query(
            "SELECT ri.*, si.sync_uuid AS line_sync_uuid, p.sync_uuid AS product_sync_uuid "
            "FROM sale_return_items ri LEFT JOIN sale_items si ON si.id = ri.sale_item_id "
            "LEFT JOIN products p ON p.id = ri.product_id WHERE ri.return_id = ? ORDER BY ri.id",
            {returnId}), "sale_item_uuid");
        // The event is queued on the same transaction handle as the rows it describes.
        sync_.queueInTransaction(p.tx, 0, "sale_return", event["event_uuid"].get<std::string>(), p.now, "event", event);

        Json result = Json::object();
        result["id"] = returnId;
        result["return_no"] = returnNo;
        result["total"] = total;
        result["refund"] = refund;
        return result;
    });
}

// Works like returnSale, but sends goods back to the supplier. It requires a supplier, checks
// current stock can cover every line, lowers stock, recomputes the average cost, consumes the
// purchase line's price lot, and records an outbound movement. It then writes an optional cash
// receipt, a supplier ledger entry, an audit record and a sync event.
Json BusinessService::returnPurchase(const Json& items, const std::string& note, std::int64_t purchaseId,
                                     std::optional<std::int64_t> userId, double refund) {
    if (!items.is_array() || items.empty()) throw InvalidInputError("حدد أصناف مرتجع المشتريات");

    return post([&](Posting& p) {
        Database& db = p.db;
        const auto purchase = db.queryRow("SELECT * FROM purchases WHERE id = ? AND status = 'completed'", {purchaseId});
        if (!purchase) throw InvalidStateError("فاتورة الشراء غير موجودة");
        // The supplier id is needed for the supplier ledger entry written later.
        if ((*purchase)["supplier_id"].isNull()) throw InvalidStateError("الفاتورة غير مرتبطة بمورد");

        struct Line {
            Row item;
            double quantity, factor, base;
        };
        std::vector<Line> lines;
        double total = 0;
        for (const auto& in : items) {
            const auto itemId = lines::id(lines::field(in, "purchase_item_id"));
            const auto item = itemId ? db.queryRow("SELECT * FROM purchase_items WHERE id = ? AND purchase_id = ?",
                                                   {*itemId, purchaseId})
                                     : std::nullopt;
            if (!item) throw InvalidStateError("صنف الشراء غير موجود");
            const auto quantity = lines::number(lines::field(in, "quantity"));
            // Unlike the sale-return count, earlier returns are joined to their header and limited
            // to returns of this purchase.
            double returned = db.scalar(
                                    "SELECT COALESCE(SUM(ri.quantity), 0) FROM purchase_return_items ri "
                                    "JOIN purchase_returns r ON r.id = ri.purchase_return_id "
                                    "WHERE ri.purchase_item_id = ? AND r.purchase_id = ?",
                                    {*itemId, purchaseId})
                                  .toDouble();
            for (const auto& l : lines)
                if (l.item["id"].toInt() == *itemId) returned += l.quantity;
            if (!quantity || !(*quantity > 0) || *quantity > (*item)["quantity"].toDouble() - returned)
                throw InvalidInputError("كمية المرتجع تتجاوز الكمية المتاحة");
            const auto product = db.queryRow("SELECT * FROM products WHERE id = ?", {(*item)["product_id"]});
            if (!product) throw InvalidStateError("المنتج غير موجود");
            const double factor =
                (*item)["conversion_factor"].isNull() ? 1 : (*item)["conversion_factor"].toDouble();
            // needed adds the base quantity of earlier lines of the same product, even from other
            // purchase lines. Example: stock 20, line A is 1 box of factor 12 (needs 12), line B
            // is 10 pieces of factor 1 (needs 22). Line B fails.
            double needed = factor * *quantity;
            for (const auto& l : lines)
                if (l.item["product_id"].toInt() == (*item)["product_id"].toInt()) needed += l.base;
            if ((*product)["quantity"].toDouble() < needed)
                throw InvalidStateError("المخزون الحالي لا يكفي لإرجاع " + (*item)["product_name"].toText());
            // total is at the purchase cost_price per purchase unit, without the factor.
            total += *quantity * (*item)["cost_price"].toDouble();
            lines.push_back({*item, *quantity, factor, factor * *quantity});
        }
        if (!(refund >= 0) || refund > total) throw InvalidInputError("المبلغ المسترد من المورد غير صالح");

        const std::string returnNo = epochReference("PR-");
        const std::int64_t supplierId = (*purchase)["supplier_id"].toInt();
        db.execute(
            "INSERT INTO purchase_returns(return_no, purchase_id, supplier_id, total, refund_amount, note, created_at, "
            "sync_uuid, sync_version, sync_state) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 1, 'pending')",
            {returnNo, purchaseId, supplierId, total, refund, std::string(trimWhiteSpace(note)), p.now,
             AppDatabase::newSyncUuid()});
        const std::int64_t returnId = db.lastInsertId();

        for (const auto& l : lines) {
            const std::int64_t productId = l.item["product_id"].toInt();
            // Read now: an earlier line of this return may have moved the same product.
            const Row product = *db.queryRow("SELECT quantity, cost_price FROM products WHERE id = ?", {productId});
            const double q = product["quantity"].toDouble();
            const double k = product["cost_price"].toDouble();
            // u is the cost per base unit: a cost_price of 60 for a box of factor 12 gives 5.
            const double u = l.item["cost_price"].toDouble() / l.factor;
            db.execute(
                "INSERT INTO purchase_return_items(purchase_return_id, purchase_item_id, product_id, product_name, "
                "quantity, cost_price, total, sync_uuid, sync_version, sync_state) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 1, 'pending')",
                {returnId, l.item["id"], productId, l.item["product_name"], l.quantity, l.item["cost_price"],
                 l.quantity * l.item["cost_price"].toDouble(), AppDatabase::newSyncUuid()});
            // Quantity is written as an absolute value from the fresh read. The new average cost
            // comes from the current stock q and cost k, with l.base units at cost u taken out.
            db.execute("UPDATE products SET quantity = ?, cost_price = ?, updated_at = ? WHERE id = ?",
                       {q - l.base, averageCostAfterPurchaseRemoval(q, k, l.base, u), p.now, productId});
            // Consumes the base quantity from the price lot tied to this purchase line.
            _consumePurchasePriceLot(p.tx, l.item["id"].toInt(), productId, l.base);
            // Outbound movement of l.base units, balance q − l.base, valued at the per-base-unit
            // cost u.
            _movement(p.tx, productId, "purchase_return", returnId, returnNo, 0, l.base, q - l.base, u, userId, p.now);
        }
        // A positive refund is recorded as cash received, referenced by the return number.
        if (refund > 0)
            db.execute(
                "INSERT INTO cash_entries(type, category, amount, description, reference, created_at) "
                "VALUES ('قبض', 'مرتجع مشتريات', ?, ?, ?, ?)",
                {refund, "مرتجع فاتورة " + (*purchase)["invoice_no"].toText(), returnNo, p.now});
        // Unlike the sale return, a ledger entry is always written, because a supplier is
        // required. Here total comes before refund.
        _supplierEntry(p.tx, supplierId, "purchase_return", returnId, returnNo, total, refund, p.now);

        Json newValues = Json::object();
        newValues["purchase_id"] = purchaseId;
        newValues["total"] = total;
        newValues["refund"] = refund;
        newValues["items"] = items;
        _audit(p.tx, userId, "return_purchase", "purchase_return", returnId, returnNo, nullptr, newValues, p.now);

        const Row stored = *db.queryRow("SELECT * FROM purchase_returns WHERE id = ?", {returnId});
        Json event = Json::object();
        event["event_uuid"] = AppDatabase::newSyncUuid();
        event["aggregate_uuid"] = toJson(stored["sync_uuid"]);
        event["purchase_uuid"] = toJson(uuidOrNull((*purchase)["sync_uuid"]));
        event["return"] = _financialRowPayload(stored);
        // The invoice-line uuid goes under purchase_item_uuid, from the LEFT JOIN on
        // purchase_items.
        event["items"] = returnLines(db.query(
            "SELECT ri.*, pi.sync_uuid AS line_sync_uuid, p.sync_uuid AS product_sync_uuid "
            "FROM purchase_return_items ri LEFT JOIN purchase_items pi ON pi.id = ri.purchase_item_id "
            "LEFT JOIN products p ON p.id = ri.product_id WHERE ri.purchase_return_id = ? ORDER BY ri.id",
            {returnId}), "purchase_item_uuid");
        sync_.queueInTransaction(p.tx, 0, "purchase_return", event["event_uuid"].get<std::string>(), p.now, "event",
                                 event);

        Json result = Json::object();
        result["id"] = returnId;
        result["return_no"] = returnNo;
        result["total"] = total;
        result["refund"] = refund;
        return result;
    });
}

}  // namespace tavlo
