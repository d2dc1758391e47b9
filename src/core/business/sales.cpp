// BusinessService: sales — post, edit, delete.

#include "business/business_service.h"
#include "business/line_values.h"
#include "business/values_map.h"
#include "sync/payloads.h"
#include "util/errors.h"

namespace tavlo {

namespace {

// One validated cart line. quantity and price are per sale unit, cost is per base unit, and
// baseQuantity = factor × quantity is what stock and price lots move by. product is the row read
// before any write.
struct SaleLine {
    Row product;
    double quantity;  // sale units
    double price;
    double cost;  // per base unit
    double factor;
    double baseQuantity;
};

Rows saleItems(Database& db, std::int64_t saleId) {
    return db.query("SELECT * FROM sale_items WHERE sale_id = ? ORDER BY id", {saleId});
}

// Puts a header row under headKey and its items under "items". This is the audit snapshot of a
// sale before an edit or a delete.
Json rowsJson(const Row& head, const char* headKey, const Rows& items) {
    Json out = Json::object();
    out[headKey] = toJson(head);
    out["items"] = toJson(items);
    return out;
}

// The sale event other devices apply: the invoice and its lines as stored.
Json saleEventPayload(Database& db, std::int64_t saleId, const std::string& action) {
    // Read after the writes, so the event reflects the sale and its lines as stored.
    const Row sale = *db.queryRow("SELECT * FROM sales WHERE id = ?", {saleId});
    Json out = Json::object();
    const std::string eventUuid = AppDatabase::newSyncUuid();
    out["event_uuid"] = eventUuid;
    out["aggregate_uuid"] = toJson(sale["sync_uuid"]);
    out["action"] = action;
    Value customerUuid;
    if (!sale["customer_id"].isNull()) {
        customerUuid = db.scalar("SELECT sync_uuid FROM customers WHERE id = ?", {sale["customer_id"]});
        // Blank customer sync_uuid text is sent as null.
        if (customerUuid.isText() && customerUuid.text().empty()) customerUuid = Value();
    }
    out["customer_uuid"] = toJson(customerUuid);
    out["invoice"] = _financialRowPayload(sale);
    Json items = Json::array();
    // Lines follow id order and carry the product's uuid as product_sync_uuid.
    for (const auto& item : db.query(
             "SELECT si.*, p.sync_uuid AS product_sync_uuid FROM sale_items si LEFT JOIN products p "
             "ON p.id = si.product_id WHERE si.sale_id = ? ORDER BY si.id",
             {saleId}))
        items.push_back(_financialRowPayload(item));
    out["items"] = std::move(items);
    return out;
}

}  // namespace

// Undoes a stored sale's effects on stock, price lots, movements, sales cash entries and the
// customer ledger. The sales and sale_items rows themselves are left in place for the caller to
// replace or delete.
void BusinessService::_reverseSale(Transaction& tx, const Row& sale, const Rows& items) {
    Database& db = tx.db();
    for (const auto& item : items) {
        // Items with a null base_quantity use quantity, as if the factor were 1.
        const double qty = item["base_quantity"].isNull() ? item["quantity"].toDouble() : item["base_quantity"].toDouble();
        db.execute("UPDATE products SET quantity = quantity + ? WHERE id = ?", {qty, item["product_id"]});
        _restoreCurrentPriceLot(tx, item["product_id"].toInt(), qty);
    }
    db.execute("DELETE FROM inventory_movements WHERE reference_type = 'sale' AND reference_id = ?", {sale["id"]});
    // Cash entries match on both the invoice reference and the sales category. Entries under other
    // categories with the same reference are kept.
    db.execute("DELETE FROM cash_entries WHERE reference = ? AND category = 'مبيعات'", {sale["invoice_no"]});
    if (!sale["customer_id"].isNull()) {
        db.execute("DELETE FROM customer_ledger WHERE customer_id = ? AND reference_type = 'sale' AND reference_id = ?",
                   {sale["customer_id"], sale["id"]});
        // The customer is recalculated only after their sale ledger rows are gone.
        _recalculateCustomer(tx, sale["customer_id"].toInt());
    }
}

// Creates a sale, or edits one when saleId is given. An edit first reverses the stored sale's
// effects, then everything is recomputed and re-applied under the same id, invoice number and sync
// uuid, with the version counters raised.
Json BusinessService::saveSale(std::optional<std::int64_t> customerId, const std::string& customerName,
                               const Json& items, const std::string& paymentMethod, const std::string& priceMode,
                               double paid, std::optional<std::int64_t> userId,
                               const std::optional<std::string>& dueDate, std::optional<std::int64_t> saleId) {
    if (!items.is_array() || items.empty()) throw InvalidInputError("لا يمكن حفظ فاتورة فارغة");
    // Written as !(paid >= 0), so NaN is rejected along with negative amounts.
    if (!(paid >= 0)) throw InvalidInputError("المبلغ المدفوع غير صالح");

    return post([&](Posting& p) {
        Database& db = p.db;
        std::optional<Row> stored;
        Rows storedItems;
        if (saleId) {
            // Editing deletes and reinserts sale_items, which return items reference by id, so any
            // sale with returns is refused.
            if (db.scalar("SELECT COUNT(*) FROM sale_returns WHERE sale_id = ?", {*saleId}).toInt() > 0)
                throw InvalidStateError("لا يمكن تعديل فاتورة بيع لها مرتجعات");
            stored = db.queryRow("SELECT * FROM sales WHERE id = ?", {*saleId});
            if (!stored) throw InvalidStateError("الفاتورة غير موجودة");
            storedItems = saleItems(db, *saleId);
            // Reversal comes before the lines are read, so each product row already has the old
            // sale's stock added back.
            _reverseSale(p.tx, *stored, storedItems);
        }

        std::vector<SaleLine> lines;
        double total = 0, costTotal = 0, quantitySum = 0;
        for (const auto& line : items) {
            const auto productId = lines::id(lines::field(line, "product_id", "id"));
            const auto product = productId ? db.queryRow("SELECT * FROM products WHERE id = ? AND active = 1", {*productId})
                                           : std::nullopt;
            if (!product) throw InvalidStateError("أحد المنتجات غير موجود أو غير فعال");
            const auto quantity = lines::number(lines::field(line, "cart_quantity", "quantity"));
            if (!quantity) throw InvalidInputError("كمية البيع غير صالحة");
            if (!(*quantity > 0)) throw InvalidInputError("الكمية يجب أن تكون أكبر من صفر");
            double price;
            // Price order: an explicit numeric price, else a positive wholesale_price in wholesale
            // mode, else sale_price.
            if (const Json* given = lines::field(line, "price")) {
                if (!given->is_number()) throw InvalidInputError("سعر البيع غير صالح");
                price = given->get<double>();
            } else if (priceMode == "wholesale" && (*product)["wholesale_price"].toDouble() > 0) {
                price = (*product)["wholesale_price"].toDouble();
            } else {
                price = (*product)["sale_price"].toDouble();
            }
            const double cost = (*product)["cost_price"].toDouble();
            // Factor order: an explicit number, else the product's sale_factor, else 1. Whichever
            // is chosen must be above zero.
            double factor = 1;
            if (const Json* f = lines::field(line, "conversion_factor")) {
                if (!f->is_number()) throw InvalidInputError("معامل وحدة البيع غير صالح");
                factor = f->get<double>();
            } else if (!(*product)["sale_factor"].isNull()) {
                factor = (*product)["sale_factor"].toDouble();
            }
            if (!(factor > 0)) throw InvalidInputError("معامل وحدة البيع غير صالح");
            const double base = factor * *quantity;
            total += price * *quantity;
            costTotal += factor * *quantity * cost;
            quantitySum += *quantity;
            lines.push_back({*product, *quantity, price, cost, factor, base});
        }

        // Paid is capped at total: a total of 100 with 120 paid stores 100, leaving a balance of
        // 0. A shortfall up to kAmountTolerance still counts as fully paid.
        const double paidStored = paid > total ? total : paid;
        const bool fullyPaid = paidStored + kAmountTolerance >= total;
        // A credit or partly paid sale needs a customer to carry the balance.
        if (!fullyPaid && !customerId) throw InvalidStateError("يجب اختيار عميل عند البيع الآجل أو الدفع الجزئي");

        // An edit keeps its invoice number and a new sale takes the next visible number. A stored
        // sync uuid is kept unless it is blank.
        const std::string invoiceNo = stored ? (*stored)["invoice_no"].toText() : _nextVisibleNumber(p.tx, "sales");
        const std::string uuid = stored && !(*stored)["sync_uuid"].toText().empty() ? (*stored)["sync_uuid"].toText()
                                                                                   : AppDatabase::newSyncUuid();
        // A new sale gets sync_version 1. An edit gets the stored sync_version + 1, with null
        // treated as 0.
        const std::int64_t syncVersion = (stored && !(*stored)["sync_version"].isNull() ? (*stored)["sync_version"].toInt() : 0) + 1;

        Json saleValues = Json::object();
        saleValues["invoice_no"] = invoiceNo;
        saleValues["customer_id"] = customerId ? Json(*customerId) : Json(nullptr);
        saleValues["customer_name"] = customerName;
        saleValues["total"] = total;
        saleValues["paid"] = paidStored;
        saleValues["payment_method"] = paymentMethod;
        saleValues["price_mode"] = priceMode;
        saleValues["cost_total"] = costTotal;
        saleValues["status"] = "completed";
        saleValues["notes"] = nullptr;
        // A due date is stored only when the sale is not fully paid and one was given.
        saleValues["due_date"] = fullyPaid || !dueDate ? Json(nullptr) : Json(*dueDate);
        saleValues["updated_at"] = p.now;
        saleValues["sync_uuid"] = uuid;
        saleValues["sync_version"] = syncVersion;
        saleValues["sync_state"] = "pending";
        saleValues["deleted_at"] = nullptr;
        std::int64_t id;
        if (stored) {
            id = *saleId;
            // A null stored version counts as 1, so the first edit writes 2.
            saleValues["version"] = ((*stored)["version"].isNull() ? 1 : (*stored)["version"].toInt()) + 1;
            updateValues(db, "sales", id, saleValues);
            // The old lines go. They are reinserted below with fresh sync uuids.
            db.execute("DELETE FROM sale_items WHERE sale_id = ?", {id});
        } else {
            saleValues["created_at"] = p.now;
            id = insertValues(db, "sales", saleValues);
        }

        for (const auto& line : lines) {
            const std::int64_t productId = line.product["id"].toInt();
            // Read again: an earlier line of this invoice may have moved the same product.
            const Row product = *db.queryRow("SELECT * FROM products WHERE id = ?", {productId});
            // Price lots are made to cover current stock before this line consumes from them.
            _ensurePriceLotsCoverStock(p.tx, product);
            db.execute(
                "INSERT INTO sale_items(sale_id, product_id, product_name, quantity, conversion_factor, base_quantity, "
                "price, cost_price, total, sync_uuid, sync_version, sync_state) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, 'pending')",
                {id, productId, product["name"], line.quantity, line.factor, line.baseQuantity, line.price, line.cost,
                 line.quantity * line.price, AppDatabase::newSyncUuid()});
            // Stock is written as an absolute value from the fresh read, less this line's base
            // quantity.
            const double newStock = product["quantity"].toDouble() - line.baseQuantity;
            db.execute("UPDATE products SET quantity = ? WHERE id = ?", {newStock, productId});
            _consumePriceLots(p.tx, productId, line.baseQuantity);
            _movement(p.tx, productId, "sale", id, invoiceNo, 0, line.baseQuantity, newStock, line.cost, userId, p.now);
        }

        if (paidStored > 0)
            db.execute(
                "INSERT INTO cash_entries(type, category, amount, description, reference, created_at) "
                "VALUES ('قبض', 'مبيعات', ?, ?, ?, ?)",
                {paidStored, "فاتورة بيع " + invoiceNo, invoiceNo, p.now});
        // Only sales with a customer get a ledger entry. It carries the total and the stored paid
        // amount.
        if (customerId) _customerEntry(p.tx, *customerId, "sale", id, invoiceNo, total, paidStored, p.now);
        // Allocations are normalized against the unpaid balance, floored at zero.
        _normalizeSaleAllocations(p.tx, id, std::max(0.0, total - paidStored));

        Json newValues = Json::object();
        newValues["sale"] = saleValues;
        newValues["items"] = items;
        // Old values are null on create and the pre-edit snapshot on edit.
        _audit(p.tx, userId, stored ? "edit_sale" : "create_sale", "sale", id, invoiceNo,
               stored ? rowsJson(*stored, "sale", storedItems) : Json(nullptr), newValues, p.now);

        const Json event = saleEventPayload(db, id, stored ? "updated" : "created");
        sync_.queueInTransaction(p.tx, 0, "sale", event["event_uuid"].get<std::string>(), p.now, "event", event);

        Json result = Json::object();
        result["id"] = id;
        result["invoice_no"] = invoiceNo;
        result["total"] = total;
        result["paid"] = paidStored;
        result["balance"] = total - paidStored;
        result["quantity"] = quantitySum;
        return result;
    });
}

// Reverses a sale's effects, queues a deletion event, then removes its allocations, lines and
// header, and finally audits the removed rows. A sale with returns is refused.
void BusinessService::deleteSale(std::int64_t saleId, std::optional<std::int64_t> userId) {
    post([&](Posting& p) {
        Database& db = p.db;
        const auto sale = db.queryRow("SELECT * FROM sales WHERE id = ?", {saleId});
        if (!sale) throw InvalidStateError("فاتورة البيع غير موجودة");
        if (db.scalar("SELECT COUNT(*) FROM sale_returns WHERE sale_id = ?", {saleId}).toInt() > 0)
            throw InvalidStateError("لا يمكن حذف فاتورة بيع لها مرتجعات");
        const Rows items = saleItems(db, saleId);
        _reverseSale(p.tx, *sale, items);

        // The event is built from the row read before deletion, since the sale row is deleted
        // below.
        Json event = Json::object();
        event["event_uuid"] = AppDatabase::newSyncUuid();
        event["aggregate_uuid"] = toJson((*sale)["sync_uuid"]);
        event["action"] = "deleted";
        event["invoice_no"] = toJson((*sale)["invoice_no"]);
        event["deleted_at"] = p.now;
        sync_.queueInTransaction(p.tx, 0, "sale", event["event_uuid"].get<std::string>(), p.now, "event", event);

        // Allocations and lines are deleted before the sale row that they reference.
        db.execute("DELETE FROM customer_payment_allocations WHERE sale_id = ?", {saleId});
        db.execute("DELETE FROM sale_items WHERE sale_id = ?", {saleId});
        db.execute("DELETE FROM sales WHERE id = ?", {saleId});
        _audit(p.tx, userId, "delete_sale", "sale", saleId, (*sale)["invoice_no"].toText(), rowsJson(*sale, "sale", items),
               nullptr, p.now);
    });
}

}  // namespace tavlo
