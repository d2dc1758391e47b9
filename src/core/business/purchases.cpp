// BusinessService: purchases — post, edit, delete.

#include "business/average_cost.h"
#include "business/business_service.h"
#include "business/line_values.h"
#include "business/values_map.h"
#include "sync/payloads.h"
#include "util/errors.h"

namespace tavlo {

namespace {

// Message for any malformed purchase line: a missing or non-numeric quantity or cost, a
// non-positive quantity, or a negative cost or price.
const char* kBadLine = "بيانات صنف الشراء غير صالحة";

// A checked invoice line; baseQuantity is factor times quantity in product base units, for example
// 3 boxes of factor 12 give 36.
struct PurchaseLine {
    std::int64_t productId;
    double quantity;  // purchase units
    double cost;      // per purchase unit
    double salePrice;
    double wholesalePrice;
    double factor;
    double baseQuantity;
};

// Ordered by id so reversals and audits see the lines in the order they were inserted.
Rows purchaseItems(Database& db, std::int64_t purchaseId) {
    return db.query("SELECT * FROM purchase_items WHERE purchase_id = ? ORDER BY id", {purchaseId});
}

// The old values of an audit record: the stored header under "purchase" and its lines under
// "items".
Json rowsJson(const Row& purchase, const Rows& items) {
    Json out = Json::object();
    out["purchase"] = toJson(purchase);
    out["items"] = toJson(items);
    return out;
}

// A price of the line, or the product's stored one when the line has none.
double priceOf(const Json& line, const char* key, const Row& product) {
    // A price present on the line must be a number; an absent or null price falls back to the
    // product's stored column of the same name.
    if (const Json* v = lines::field(line, key)) {
        if (!v->is_number()) throw InvalidInputError(kBadLine);
        return v->get<double>();
    }
    return product[key].toDouble();
}

// Built by reading the purchase after its writes, so the event carries the stored header and
// lines; an empty supplier uuid becomes null.
Json purchaseEventPayload(Database& db, std::int64_t purchaseId, const std::string& action) {
    const Row purchase = *db.queryRow("SELECT * FROM purchases WHERE id = ?", {purchaseId});
    Json out = Json::object();
    out["event_uuid"] = AppDatabase::newSyncUuid();
    out["aggregate_uuid"] = toJson(purchase["sync_uuid"]);
    out["action"] = action;
    Value supplierUuid;
    if (!purchase["supplier_id"].isNull()) {
        supplierUuid = db.scalar("SELECT sync_uuid FROM suppliers WHERE id = ?", {purchase["supplier_id"]});
        if (supplierUuid.isText() && supplierUuid.text().empty()) supplierUuid = Value();
    }
    out["supplier_uuid"] = toJson(supplierUuid);
    out["invoice"] = _financialRowPayload(purchase);
    Json items = Json::array();
    // The LEFT JOIN keeps lines whose product row is gone, with a null product_sync_uuid.
    for (const auto& item : db.query(
             "SELECT pi.*, p.sync_uuid AS product_sync_uuid FROM purchase_items pi LEFT JOIN products p "
             "ON p.id = pi.product_id WHERE pi.purchase_id = ? ORDER BY pi.id",
             {purchaseId}))
        items.push_back(_financialRowPayload(item));
    out["items"] = std::move(items);
    return out;
}

}  // namespace

// Undoes a posted purchase: removes each line's base quantity from stock, rolls back the average
// cost, drops its price lots, then deletes the invoice's movements, cash entries and supplier
// ledger rows. It refuses when part of a line has been sold.
void BusinessService::_reversePurchase(Transaction& tx, const Row& purchase, const Rows& items) {
    Database& db = tx.db();
    for (const auto& item : items) {
        const auto product = db.queryRow("SELECT * FROM products WHERE id = ?", {item["product_id"]});
        if (!product) throw InvalidStateError("منتج من فاتورة الشراء غير موجود");
        const std::string name = (*product)["name"].toText();
        // A line with no base_quantity is taken as its plain quantity.
        const double b = item["base_quantity"].isNull() ? item["quantity"].toDouble() : item["base_quantity"].toDouble();
        const auto lots = *db.queryRow(
            "SELECT COUNT(*) AS n, COALESCE(SUM(quantity_remaining), 0) AS remaining FROM product_price_lots "
            "WHERE purchase_item_id = ?",
            {item["id"]});
        // Example: a line of base 36 whose lots still hold 30 has had 6 taken out, more than the
        // tolerance, so the edit is refused; a line with no lots skips this check.
        if (lots["n"].toInt() > 0 && b - lots["remaining"].toDouble() > kAmountTolerance)
            throw InvalidStateError("لا يمكن تعديل الفاتورة لأن جزءاً من دفعة " + name + " تم بيعه");
        const double stock = (*product)["quantity"].toDouble();
        // Refused when removing the line would take the product's stock below zero.
        if (b > stock) throw InvalidStateError("لا يمكن تعديل الفاتورة لأن جزءاً من " + name + " تم بيعه أو استهلاكه");
        const double factor = item["conversion_factor"].isNull() ? 1 : item["conversion_factor"].toDouble();
        // u is the cost per base unit: 24 per box with factor 12 gives 2.
        const double u = item["cost_price"].toDouble() / factor;
        db.execute("UPDATE products SET quantity = ?, cost_price = ? WHERE id = ?",
                   {stock - b, averageCostAfterPurchaseRemoval(stock, (*product)["cost_price"].toDouble(), b, u),
                    item["product_id"]});
        db.execute("DELETE FROM product_price_lots WHERE purchase_item_id = ?", {item["id"]});
    }
    db.execute("DELETE FROM inventory_movements WHERE reference_type = 'purchase' AND reference_id = ?",
               {purchase["id"]});
    // Cash entries are matched by invoice number and the purchases category, the same pair
    // createPurchase writes when something was paid.
    db.execute("DELETE FROM cash_entries WHERE reference = ? AND category = 'مشتريات'", {purchase["invoice_no"]});
    if (!purchase["supplier_id"].isNull()) {
        db.execute("DELETE FROM supplier_ledger WHERE supplier_id = ? AND reference_type = 'purchase' AND reference_id = ?",
                   {purchase["supplier_id"], purchase["id"]});
        // After its purchase rows are gone, the supplier's balance is recomputed through
        // _recalculateSupplier.
        _recalculateSupplier(tx, purchase["supplier_id"].toInt());
    }
}

// Posts a new purchase, or with purchaseId edits one by first reversing the stored invoice
// completely and posting the new lines again under the same id, invoice number and uuid. Returns
// id, invoice number, total and remaining balance.
Json BusinessService::createPurchase(std::int64_t supplierId, const Json& items, double paid,
                                     std::optional<std::int64_t> userId, const std::optional<std::string>& dueDate,
                                     std::optional<std::int64_t> purchaseId) {
    if (!items.is_array() || items.empty()) throw InvalidInputError("فاتورة الشراء فارغة");

    return post([&](Posting& p) {
        Database& db = p.db;
        std::optional<Row> stored;
        Rows storedItems;
        if (purchaseId) {
            // An invoice with returns cannot be edited; this is checked before anything is
            // reversed.
            if (db.scalar("SELECT COUNT(*) FROM purchase_returns WHERE purchase_id = ?", {*purchaseId}).toInt() > 0)
                throw InvalidStateError("لا يمكن تعديل فاتورة شراء لها مرتجعات");
            stored = db.queryRow("SELECT * FROM purchases WHERE id = ?", {*purchaseId});
            if (!stored) throw InvalidStateError("فاتورة الشراء غير موجودة");
            storedItems = purchaseItems(db, *purchaseId);
            // The reversal runs before the supplier and the new lines are checked, inside the same
            // post callback.
            _reversePurchase(p.tx, *stored, storedItems);
        }

        // The supplier must exist and be active, for edits as well as new invoices.
        const auto supplier = db.queryRow("SELECT * FROM suppliers WHERE id = ? AND active = 1", {supplierId});
        if (!supplier) throw InvalidStateError("المورد غير موجود");

        std::vector<PurchaseLine> lines;
        double total = 0;
        for (const auto& line : items) {
            // The id comes from "product_id", or from "id" when that is absent or null; 5.0 is
            // accepted as 5, while 5.5 gives no id and the line fails as an unknown product.
            const auto productId = lines::id(lines::field(line, "product_id", "id"));
            const auto product = productId ? db.queryRow("SELECT * FROM products WHERE id = ?", {*productId}) : std::nullopt;
            if (!product) throw InvalidStateError("المنتج غير موجود");
            const auto quantity = lines::number(lines::field(line, "quantity"));
            const auto cost = lines::number(lines::field(line, "cost_price"));
            if (!quantity || !cost) throw InvalidInputError(kBadLine);
            const double salePrice = priceOf(line, "sale_price", *product);
            const double wholesalePrice = priceOf(line, "wholesale_price", *product);
            if (!(*quantity > 0) || *cost < 0 || salePrice < 0 || wholesalePrice < 0) throw InvalidInputError(kBadLine);
            double factor = 1;
            // The factor comes from the line, else the product's purchase_factor, else 1; a line
            // factor that is not a number is refused.
            if (const Json* f = lines::field(line, "conversion_factor")) {
                if (!f->is_number()) throw InvalidInputError("معامل وحدة الشراء غير صالح");
                factor = f->get<double>();
            } else if (!(*product)["purchase_factor"].isNull()) {
                factor = (*product)["purchase_factor"].toDouble();
            }
            if (!(factor > 0)) throw InvalidInputError("معامل وحدة الشراء غير صالح");
            // The total is in purchase units: 3 boxes at 24 add 72.
            total += *quantity * *cost;
            lines.push_back({*productId, *quantity, *cost, salePrice, wholesalePrice, factor, factor * *quantity});
        }
        // paid must lie between 0 and the total; the negated test also refuses NaN.
        if (!(paid >= 0) || paid > total) throw InvalidInputError("المبلغ المدفوع غير صالح");

        const std::string invoiceNo =
            stored ? (*stored)["invoice_no"].toText() : _nextVisibleNumber(p.tx, "purchases");
        // An edit keeps a non-empty stored uuid; otherwise a new one is made.
        const std::string uuid = stored && !(*stored)["sync_uuid"].toText().empty() ? (*stored)["sync_uuid"].toText()
                                                                                   : AppDatabase::newSyncUuid();
        const std::int64_t syncVersion =
            (stored && !(*stored)["sync_version"].isNull() ? (*stored)["sync_version"].toInt() : 0) + 1;

        Json values = Json::object();
        values["invoice_no"] = invoiceNo;
        values["supplier_id"] = supplierId;
        values["supplier_name"] = toJson((*supplier)["name"]);
        values["total"] = total;
        values["paid"] = paid;
        values["payment_method"] = "نقدي";
        values["notes"] = nullptr;
        // A due date is kept only while more than kAmountTolerance remains owed; total 100 with
        // paid 100 stores null even if a date was given.
        values["due_date"] = paid + kAmountTolerance >= total || !dueDate ? Json(nullptr) : Json(*dueDate);
        values["status"] = "completed";
        values["updated_at"] = p.now;
        values["sync_uuid"] = uuid;
        values["sync_version"] = syncVersion;
        values["sync_state"] = "pending";
        values["deleted_at"] = nullptr;
        std::int64_t id;
        if (stored) {
            id = *purchaseId;
            // An edit raises the header's version, treating null as 1, so it becomes 2, then
            // deletes the old lines whose lots the reversal already removed.
            values["version"] = ((*stored)["version"].isNull() ? 1 : (*stored)["version"].toInt()) + 1;
            updateValues(db, "purchases", id, values);
            db.execute("DELETE FROM purchase_items WHERE purchase_id = ?", {id});
        } else {
            values["created_at"] = p.now;
            id = insertValues(db, "purchases", values);
        }

        for (const auto& line : lines) {
            // Read again: an earlier line of this invoice may have moved the same product.
            const Row product = *db.queryRow("SELECT * FROM products WHERE id = ?", {line.productId});
            // q and k are the stock and average cost before this line, and with b and u they feed
            // the new average cost.
            const double q = product["quantity"].toDouble();
            const double k = product["cost_price"].toDouble();
            const double b = line.baseQuantity;
            const double u = line.cost / line.factor;
            // Called with the product as it stands before this line's lot and stock are added.
            _ensurePriceLotsCoverStock(p.tx, product);
            db.execute(
                "INSERT INTO purchase_items(purchase_id, product_id, product_name, quantity, conversion_factor, "
                "base_quantity, cost_price, sale_price, wholesale_price, total, sync_uuid, sync_version, sync_state) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, 'pending')",
                {id, line.productId, product["name"], line.quantity, line.factor, b, line.cost, line.salePrice,
                 line.wholesalePrice, line.quantity * line.cost, AppDatabase::newSyncUuid()});
            const std::int64_t itemId = db.lastInsertId();
            // The new lot starts with the whole base quantity remaining, which is what
            // _reversePurchase later compares against.
            db.execute(
                "INSERT INTO product_price_lots(product_id, purchase_item_id, retail_price, wholesale_price, "
                "quantity_remaining, created_at) VALUES (?, ?, ?, ?, ?, ?)",
                {line.productId, itemId, line.salePrice, line.wholesalePrice, b, p.now});
            // Stock grows by b, the cost is averaged, and the line's sale and wholesale prices
            // replace the stored ones; they equal the stored ones when the line gave none.
            db.execute(
                "UPDATE products SET quantity = ?, cost_price = ?, sale_price = ?, wholesale_price = ?, updated_at = ? "
                "WHERE id = ?",
                {q + b, averageCostAfterPurchase(q, k, b, u), line.salePrice, line.wholesalePrice, p.now, line.productId});
            // The movement is in base units, with running balance q + b and unit cost u.
            _movement(p.tx, line.productId, "purchase", id, invoiceNo, b, 0, q + b, u, userId, p.now);
        }

        // A cash entry is written only when something was paid; its category and reference are
        // what _reversePurchase deletes by.
        if (paid > 0)
            db.execute(
                "INSERT INTO cash_entries(type, category, amount, description, reference, created_at) "
                "VALUES ('صرف', 'مشتريات', ?, ?, ?, ?)",
                {paid, "فاتورة شراء " + invoiceNo, invoiceNo, p.now});
        // The supplier ledger gets one entry per posting carrying both the paid amount and the
        // total.
        _supplierEntry(p.tx, supplierId, "purchase", id, invoiceNo, paid, total, p.now);

        Json newValues = Json::object();
        newValues["total"] = total;
        newValues["paid"] = paid;
        // The audit keeps the lines exactly as sent, not the checked ones.
        newValues["items"] = items;
        _audit(p.tx, userId, stored ? "edit_purchase" : "create_purchase", "purchase", id, invoiceNo,
               stored ? rowsJson(*stored, storedItems) : Json(nullptr), newValues, p.now);

        // Read after all writes; the action tells whether the aggregate was "created" or
        // "updated".
        const Json event = purchaseEventPayload(db, id, stored ? "updated" : "created");
        sync_.queueInTransaction(p.tx, 0, "purchase", event["event_uuid"].get<std::string>(), p.now, "event", event);

        Json result = Json::object();
        result["id"] = id;
        result["invoice_no"] = invoiceNo;
        result["total"] = total;
        // What remains owed, for example 72 - 50 = 22.
        result["balance"] = total - paid;
        return result;
    });
}

// Deletes a purchase without returns: reverses stock, cost and ledgers, queues a "deleted" event,
// removes the lines and header, and audits the old rows with null new values.
void BusinessService::deletePurchase(std::int64_t purchaseId, std::optional<std::int64_t> userId) {
    post([&](Posting& p) {
        Database& db = p.db;
        const auto purchase = db.queryRow("SELECT * FROM purchases WHERE id = ?", {purchaseId});
        if (!purchase) throw InvalidStateError("فاتورة الشراء غير موجودة");
        if (db.scalar("SELECT COUNT(*) FROM purchase_returns WHERE purchase_id = ?", {purchaseId}).toInt() > 0)
            throw InvalidStateError("لا يمكن حذف فاتورة شراء لها مرتجعات");
        const Rows items = purchaseItems(db, purchaseId);
        _reversePurchase(p.tx, *purchase, items);

        // The event is built from the header read earlier, so it still has the uuid and invoice
        // number after the row is deleted below.
        Json event = Json::object();
        event["event_uuid"] = AppDatabase::newSyncUuid();
        event["aggregate_uuid"] = toJson((*purchase)["sync_uuid"]);
        event["action"] = "deleted";
        event["invoice_no"] = toJson((*purchase)["invoice_no"]);
        event["deleted_at"] = p.now;
        sync_.queueInTransaction(p.tx, 0, "purchase", event["event_uuid"].get<std::string>(), p.now, "event", event);

        db.execute("DELETE FROM purchase_items WHERE purchase_id = ?", {purchaseId});
        db.execute("DELETE FROM purchases WHERE id = ?", {purchaseId});
        _audit(p.tx, userId, "delete_purchase", "purchase", purchaseId, (*purchase)["invoice_no"].toText(),
               rowsJson(*purchase, items), nullptr, p.now);
    });
}

}  // namespace tavlo
