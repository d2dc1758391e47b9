// BusinessService: sales, purchases and their returns pulled from other
// devices. Figures come from the payload; rows are matched by identity.

#include "business/average_cost.h"
#include "business/business_service.h"
#include "business/values_map.h"
#include "sync/payload_fields.h"
#include "util/errors.h"

namespace tavlo {

namespace {

// The document number to store: the payload's, or "SYNC-…" when it has none;
// with "-" and four characters of the identity when another row has it.
std::string freeNumber(Database& db, const char* table, const char* column, std::optional<std::string> given,
                       const std::string& fallbackPrefix, std::size_t fallbackChars, const std::string& aggregate,
                       std::optional<std::int64_t> exceptId) {
    // The number is the payload's own when it is present and non-empty; otherwise fallbackPrefix
    // followed by remote::prefix(aggregate, fallbackChars), so a sale with no number becomes
    // "SYNC-" plus remote::prefix(aggregate, 8).
    std::string number = given && !given->empty() ? *given : fallbackPrefix + remote::prefix(aggregate, fallbackChars);
    // The lookup skips exceptId, so an update that keeps its own number does not collide with
    // itself. With no exceptId, the comparison is against -1, so only a row with id -1 is skipped.
    const Value taken = db.scalar(std::string("SELECT 1 FROM ") + table + " WHERE " + column + " = ? AND id <> ? LIMIT 1",
                                  {number, exceptId ? Value(*exceptId) : Value(-1)});
    // On a clash, one suffix is added: a taken "INV-7" becomes "INV-7-" plus
    // remote::prefix(aggregate, 4). The result is returned without a second lookup.
    if (!taken.isNull()) number += "-" + remote::prefix(aggregate, 4);
    return number;
}

// A line that arrives without a sync_uuid gets a freshly generated identity. Such a line is
// therefore stored under a different identity each time its document is applied.
std::string itemUuid(const Json& item) {
    return remote::nonEmptyText(item, "sync_uuid").value_or(AppDatabase::newSyncUuid());
}

// The columns a pulled sale or purchase takes alike from its invoice.
void setRemoteDocumentColumns(Json& row, const Json& invoice, const std::string& createdAt, const std::string& now,
                              const std::string& aggregate) {
    // Pulled documents are always stored as completed, whatever status the remote side had.
    row["status"] = "completed";
    row["notes"] = toJson(Value(remote::text(invoice, "notes")));
    row["due_date"] = toJson(Value(remote::text(invoice, "due_date")));
    // createdAt is passed in already resolved, because the caller reuses the same value for the
    // cash entry.
    row["created_at"] = createdAt;
    row["updated_at"] = remote::text(invoice, "updated_at").value_or(now);
    row["version"] = remote::integer(invoice, "version").value_or(1);
    // The row's sync_uuid is the aggregate identity. Later events for the same document find this
    // row through it.
    row["sync_uuid"] = aggregate;
    row["sync_version"] = remote::integer(invoice, "sync_version").value_or(1);
    row["sync_state"] = "synced";
    // Cleared on every apply, so a created or updated event leaves the row not deleted.
    row["deleted_at"] = nullptr;
}

// The product a pulled line names, which must have arrived on this device
// before the document (else `missing`).
Row remoteProduct(Database& db, const Json& item, const char* missing) {
    // A missing or empty product_uuid is treated the same as an unknown product: both throw
    // `missing`. Line order matters only in that each line must resolve on its own.
    const auto productUuid = remote::nonEmptyText(item, "product_uuid");
    auto product = productUuid ? db.queryRow("SELECT * FROM products WHERE sync_uuid = ?", {*productUuid}) : std::nullopt;
    if (!product) throw InvalidStateError(missing);
    return *product;
}

}  // namespace

// A created or updated event rebuilds the whole sale. Any existing copy is reversed and its lines
// removed, then the header is upserted under the same id and every line is replayed from the
// payload. A deleted event only reverses and removes.
void BusinessService::applyRemoteSaleEvent(Transaction& tx, const Json& payload) {
    Database& db = tx.db();
    const auto aggregate = remote::nonEmptyText(payload, "aggregate_uuid");
    const std::string action = remote::text(payload, "action").value_or("");
    // An action outside created, updated and deleted throws, as does a missing aggregate_uuid,
    // before anything is read or written.
    if (!aggregate || (action != "created" && action != "updated" && action != "deleted"))
        throw InvalidStateError("حدث فاتورة البيع غير صالح");
    const std::string now = clock_.localNow();  // the application time

    // Rows are matched by sync_uuid only, so the same sale applied twice is found and rebuilt
    // rather than duplicated.
    const auto existing = db.queryRow("SELECT * FROM sales WHERE sync_uuid = ?", {*aggregate});
    if (existing) {
        const Value id = (*existing)["id"];
        // Reversal runs first, with the stored lines in id order, while the lines still exist.
        // Allocations and lines are deleted only afterwards, because _reverseSale receives them as
        // its input.
        _reverseSale(tx, *existing, db.query("SELECT * FROM sale_items WHERE sale_id = ? ORDER BY id", {id}));
        db.execute("DELETE FROM customer_payment_allocations WHERE sale_id = ?", {id});
        db.execute("DELETE FROM sale_items WHERE sale_id = ?", {id});
    }
    if (action == "deleted") {
        // A delete for a sale this device never had does nothing and returns.
        if (existing) db.execute("DELETE FROM sales WHERE id = ?", {(*existing)["id"]});
        return;
    }

    const Json& invoice = remote::object(payload, "invoice");
    const Json& items = remote::list(payload, "items");
    // This throw comes after any existing sale has already been reversed in this transaction.
    if (items.empty()) throw InvalidStateError("فاتورة سحابية بلا أصناف");
    std::optional<std::int64_t> customerId;
    if (const auto cu = remote::nonEmptyText(payload, "customer_uuid")) {
        // An unknown or inactive customer leaves customerId empty. The sale is then stored with a
        // null customer_id and gets no customer ledger entry.
        const Value id = db.scalar("SELECT id FROM customers WHERE sync_uuid = ? AND active = 1", {*cu});
        if (!id.isNull()) customerId = id.toInt();
    }
    const std::optional<std::int64_t> existingId =
        existing ? std::optional<std::int64_t>((*existing)["id"].toInt()) : std::nullopt;
    // existingId is passed so an updated sale keeps its own invoice number instead of gaining a
    // suffix against itself.
    const std::string invoiceNo = freeNumber(db, "sales", "invoice_no", remote::text(invoice, "invoice_no"), "SYNC-", 8,
                                             *aggregate, existingId);
    const double total = remote::number(invoice, "total", 0);
    const double paid = remote::number(invoice, "paid", 0);
    const std::string createdAt = remote::text(invoice, "created_at").value_or(now);

    Json row = Json::object();
    row["invoice_no"] = invoiceNo;
    row["customer_id"] = customerId ? Json(*customerId) : Json(nullptr);
    // The payload's customer name is used even when customer_id resolved to a local customer.
    row["customer_name"] = remote::text(invoice, "customer_name").value_or("عميل نقدي");
    row["total"] = total;
    row["paid"] = paid;
    row["payment_method"] = remote::text(invoice, "payment_method").value_or("نقدي");
    row["price_mode"] = remote::text(invoice, "price_mode").value_or("retail");
    row["cost_total"] = remote::number(invoice, "cost_total", 0);
    setRemoteDocumentColumns(row, invoice, createdAt, now, *aggregate);
    // upsertValues receives existingId, so an update rewrites the same row and keeps the id that
    // other tables reference.
    const std::int64_t saleId = upsertValues(db, "sales", existingId, row);

    for (const auto& item : items) {
        if (!item.is_object()) remote::badField("items");
        // remoteProduct runs per line, so a product listed on two lines is re-read. The second
        // line then sees stock already lowered by the first.
        const auto product = remoteProduct(db, item, "منتج الفاتورة لم يصل إلى الجهاز بعد");
        const std::int64_t productId = product["id"].toInt();
        const double quantity = remote::number(item, "quantity", 0);
        const double factor = remote::number(item, "conversion_factor", 1);
        // The base quantity defaults to quantity × factor: for example, 3 units with factor 12
        // give 36 base units.
        const double base = remote::number(item, "base_quantity", quantity * factor);
        const double price = remote::number(item, "price", 0);
        const double cost = remote::number(item, "cost_price", 0);
        // Stock is captured before _ensurePriceLotsCoverStock runs. The new quantity below is
        // computed from this value.
        const double q = product["quantity"].toDouble();
        _ensurePriceLotsCoverStock(tx, product);
        db.execute(
            "INSERT INTO sale_items(sale_id, product_id, product_name, quantity, conversion_factor, base_quantity, price, "
            "cost_price, total, sync_uuid, sync_version, sync_state) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'synced')",
            {saleId, productId, remote::text(item, "product_name").value_or(product["name"].toText()), quantity, factor,
             base, price, cost, remote::number(item, "total", quantity * price), itemUuid(item),
             remote::integer(item, "sync_version").value_or(1)});
        // Stock is set to q − base with no floor: for example, 50 − 36 = 14. A base larger than q
        // leaves a negative quantity.
        db.execute("UPDATE products SET quantity = ? WHERE id = ?", {q - base, productId});
        _consumePriceLots(tx, productId, base);
        // The movement records 0 in and base out, with the resulting balance q − base and the
        // line's cost.
        _movement(tx, productId, "sale", saleId, invoiceNo, 0, base, q - base, cost, std::nullopt, now);
    }
    // Only the paid part reaches the cash book, dated with the invoice's createdAt. An unpaid sale
    // writes no cash row.
    if (paid > 0)
        db.execute(
            "INSERT INTO cash_entries(type, category, amount, description, reference, created_at) "
            "VALUES ('قبض', 'مبيعات', ?, ?, ?, ?)",
            {paid, "فاتورة بيع " + invoiceNo, invoiceNo, createdAt});
    if (customerId) _customerEntry(tx, *customerId, "sale", saleId, invoiceNo, total, paid, now);
    // The unpaid remainder is clamped at zero before normalizing allocations: total 100 with paid
    // 120 passes 0, not −20.
    _normalizeSaleAllocations(tx, saleId, std::max(0.0, total - paid));
}

// Returns are insert-once. An event whose aggregate is already stored returns at once, so a
// repeated or updated return event changes nothing.
void BusinessService::applyRemoteSaleReturnEvent(Transaction& tx, const Json& payload) {
    Database& db = tx.db();
    const auto aggregate = remote::nonEmptyText(payload, "aggregate_uuid");
    if (!aggregate) throw InvalidStateError("حدث مرتجع البيع غير صالح");
    if (!db.scalar("SELECT 1 FROM sale_returns WHERE sync_uuid = ?", {*aggregate}).isNull()) return;
    const auto saleUuid = remote::nonEmptyText(payload, "sale_uuid");
    // The original sale must already be on this device, or the event throws so it can be retried
    // later.
    const auto sale = saleUuid ? db.queryRow("SELECT * FROM sales WHERE sync_uuid = ?", {*saleUuid}) : std::nullopt;
    if (!sale) throw InvalidStateError("فاتورة المرتجع لم تصل بعد");

    const Json& ret = remote::object(payload, "return");
    const double total = remote::number(ret, "total", 0);
    const double refund = remote::number(ret, "refund_amount", 0);
    const std::string createdAt = remote::text(ret, "created_at").value_or(clock_.localNow());
    // No exceptId is passed: a new return has no row of its own that could clash.
    const std::string returnNo = freeNumber(db, "sale_returns", "return_no", remote::text(ret, "return_no"), "SYNC-R-", 6,
                                            *aggregate, std::nullopt);
    db.execute(
        "INSERT INTO sale_returns(return_no, sale_id, customer_id, total, refund_amount, note, created_at, sync_uuid, "
        "sync_version, sync_state) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 'synced')",
        {returnNo, (*sale)["id"], (*sale)["customer_id"], total, refund, Value(remote::text(ret, "note")), createdAt,
         *aggregate, remote::integer(ret, "sync_version").value_or(1)});
    const std::int64_t returnId = db.lastInsertId();

    for (const auto& item : remote::list(payload, "items")) {
        if (!item.is_object()) remote::badField("items");
        const auto lineUuid = remote::nonEmptyText(item, "sale_item_uuid");
        // The line lookup is restricted to this sale, so a sale_item_uuid that belongs to another
        // sale is treated as not arrived.
        const auto line = lineUuid ? db.queryRow("SELECT * FROM sale_items WHERE sale_id = ? AND sync_uuid = ?",
                                                 {(*sale)["id"], *lineUuid})
                                   : std::nullopt;
        if (!line) throw InvalidStateError("سطر فاتورة المرتجع لم يصل بعد");
        const double quantity = remote::number(item, "quantity", 0);
        // The factor comes from the stored sale line, not the payload. A NULL factor counts as 1.
        const double factor = (*line)["conversion_factor"].isNull() ? 1 : (*line)["conversion_factor"].toDouble();
        db.execute(
            "INSERT INTO sale_return_items(return_id, sale_item_id, product_id, product_name, quantity, price, cost_price, "
            "total, sync_uuid, sync_version, sync_state) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'synced')",
            {returnId, (*line)["id"], (*line)["product_id"],
             remote::text(item, "product_name").value_or((*line)["product_name"].toText()), quantity,
             remote::number(item, "price", (*line)["price"].toDouble()),
             remote::number(item, "cost_price", (*line)["cost_price"].toDouble()), remote::number(item, "total", 0),
             itemUuid(item), remote::integer(item, "sync_version").value_or(1)});
        // Stock rises by quantity × factor: for example, 2 units with factor 6 add 12. The new
        // level is then read back from the database to use as the movement's balance.
        db.execute("UPDATE products SET quantity = quantity + ? WHERE id = ?", {quantity * factor, (*line)["product_id"]});
        const double stock = db.scalar("SELECT quantity FROM products WHERE id = ?", {(*line)["product_id"]}).toDouble();
        _movement(tx, (*line)["product_id"].toInt(), "sale_return", returnId, returnNo, quantity * factor, 0, stock,
                  (*line)["cost_price"].toDouble(), std::nullopt, createdAt);
    }
    if (refund > 0)
        db.execute(
            "INSERT INTO cash_entries(type, category, amount, description, reference, created_at) "
            "VALUES ('صرف', 'مرتجع مبيعات', ?, ?, ?, ?)",
            {refund, "مرتجع " + returnNo, returnNo, createdAt});
    // A ledger entry is written only when the sale had a customer. Refund and total go in that
    // argument order, the reverse of the sale's total and paid.
    if (!(*sale)["customer_id"].isNull())
        _customerEntry(tx, (*sale)["customer_id"].toInt(), "sale_return", returnId, returnNo, refund, total, createdAt);
}

// Mirrors applyRemoteSaleEvent: reverse any existing copy and drop its lines, then upsert the
// header under the same id and replay every line. Unlike sales, the supplier is required.
void BusinessService::applyRemotePurchaseEvent(Transaction& tx, const Json& payload) {
    Database& db = tx.db();
    const auto aggregate = remote::nonEmptyText(payload, "aggregate_uuid");
    const std::string action = remote::text(payload, "action").value_or("");
    if (!aggregate || (action != "created" && action != "updated" && action != "deleted"))
        throw InvalidStateError("حدث فاتورة الشراء غير صالح");
    const std::string now = clock_.localNow();

    const auto existing = db.queryRow("SELECT * FROM purchases WHERE sync_uuid = ?", {*aggregate});
    if (existing) {
        const Value id = (*existing)["id"];
        // Reversal reads the stored lines before they are deleted. There are no purchase
        // allocations to remove.
        _reversePurchase(tx, *existing, db.query("SELECT * FROM purchase_items WHERE purchase_id = ? ORDER BY id", {id}));
        db.execute("DELETE FROM purchase_items WHERE purchase_id = ?", {id});
    }
    if (action == "deleted") {
        if (existing) db.execute("DELETE FROM purchases WHERE id = ?", {(*existing)["id"]});
        return;
    }

    const Json& invoice = remote::object(payload, "invoice");
    const Json& items = remote::list(payload, "items");
    if (items.empty()) throw InvalidStateError("فاتورة شراء سحابية بلا أصناف");
    const auto supplierUuid = remote::nonEmptyText(payload, "supplier_uuid");
    const auto supplier =
        supplierUuid ? db.queryRow("SELECT id, name FROM suppliers WHERE sync_uuid = ? AND active = 1", {*supplierUuid})
                     : std::nullopt;
    // An unknown or inactive supplier throws, whereas an unknown customer on a sale is tolerated.
    if (!supplier) throw InvalidStateError("مورد الفاتورة لم يصل إلى الجهاز بعد");
    const std::optional<std::int64_t> existingId =
        existing ? std::optional<std::int64_t>((*existing)["id"].toInt()) : std::nullopt;
    const std::string invoiceNo = freeNumber(db, "purchases", "invoice_no", remote::text(invoice, "invoice_no"), "SYNC-",
                                             8, *aggregate, existingId);
    const double total = remote::number(invoice, "total", 0);
    const double paid = remote::number(invoice, "paid", 0);
    const std::string method = remote::text(invoice, "payment_method").value_or("نقدي");
    const std::string createdAt = remote::text(invoice, "created_at").value_or(now);

    Json row = Json::object();
    row["invoice_no"] = invoiceNo;
    row["supplier_id"] = (*supplier)["id"].toInt();
    row["supplier_name"] = (*supplier)["name"].toText();
    row["total"] = total;
    row["paid"] = paid;
    row["payment_method"] = method;
    setRemoteDocumentColumns(row, invoice, createdAt, now, *aggregate);
    const std::int64_t purchaseId = upsertValues(db, "purchases", existingId, row);

    for (const auto& item : items) {
        if (!item.is_object()) remote::badField("items");
        const auto product = remoteProduct(db, item, "منتج فاتورة الشراء لم يصل بعد");
        const std::int64_t productId = product["id"].toInt();
        // q and k are this product's stock and average cost before the line, read fresh for each
        // line.
        const double q = product["quantity"].toDouble();
        const double k = product["cost_price"].toDouble();
        const double quantity = remote::number(item, "quantity", 0);
        const double factor = remote::number(item, "conversion_factor", 1);
        const double b = remote::number(item, "base_quantity", quantity * factor);
        const double cost = remote::number(item, "cost_price", 0);
        // A zero factor is rejected before the division below.
        if (!(factor != 0)) remote::badField("conversion_factor");
        // u is the cost per base unit: a cost of 120 for a line with factor 12 gives 10.
        const double u = cost / factor;
        // Retail and wholesale prices default to the product's current ones. Whatever is chosen
        // overwrites the product's prices below.
        const double retail = remote::number(item, "sale_price", product["sale_price"].toDouble());
        const double wholesale = remote::number(item, "wholesale_price", product["wholesale_price"].toDouble());
        _ensurePriceLotsCoverStock(tx, product);
        db.execute(
            "INSERT INTO purchase_items(purchase_id, product_id, product_name, quantity, conversion_factor, base_quantity, "
            "cost_price, sale_price, wholesale_price, total, sync_uuid, sync_version, sync_state) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'synced')",
            {purchaseId, productId, remote::text(item, "product_name").value_or(product["name"].toText()), quantity,
             factor, b, cost, retail, wholesale, remote::number(item, "total", quantity * cost), itemUuid(item),
             remote::integer(item, "sync_version").value_or(1)});
        // The new line id ties the price lot to this line, which lets a later purchase return
        // consume from this exact lot.
        const std::int64_t lineId = db.lastInsertId();
        db.execute(
            "INSERT INTO product_price_lots(product_id, purchase_item_id, retail_price, wholesale_price, "
            "quantity_remaining, created_at) VALUES (?, ?, ?, ?, ?, ?)",
            {productId, lineId, retail, wholesale, b, createdAt});
        db.execute(
            "UPDATE products SET quantity = ?, cost_price = ?, sale_price = ?, wholesale_price = ?, updated_at = ? "
            "WHERE id = ?",
            {q + b, averageCostAfterPurchase(q, k, b, u), retail, wholesale, now, productId});
        _movement(tx, productId, "purchase", purchaseId, invoiceNo, b, 0, q + b, u, std::nullopt, now);
    }
    // Only a paid amount under the default cash payment method writes a cash row. Other methods
    // rely on the supplier ledger alone.
    if (paid > 0 && method == "نقدي")
        db.execute(
            "INSERT INTO cash_entries(type, category, amount, description, reference, created_at) "
            "VALUES ('صرف', 'مشتريات', ?, ?, ?, ?)",
            {paid, "فاتورة شراء " + invoiceNo, invoiceNo, createdAt});
    // The supplier ledger entry is written on every create or update, with paid and total in that
    // argument order.
    _supplierEntry(tx, (*supplier)["id"].toInt(), "purchase", purchaseId, invoiceNo, paid, total, now);
}

// Purchase returns are insert-once, like sale returns. They need both the purchase and its
// supplier to be present locally.
void BusinessService::applyRemotePurchaseReturnEvent(Transaction& tx, const Json& payload) {
    Database& db = tx.db();
    const auto aggregate = remote::nonEmptyText(payload, "aggregate_uuid");
    if (!aggregate) throw InvalidStateError("حدث مرتجع الشراء غير صالح");
    if (!db.scalar("SELECT 1 FROM purchase_returns WHERE sync_uuid = ?", {*aggregate}).isNull()) return;
    const auto purchaseUuid = remote::nonEmptyText(payload, "purchase_uuid");
    const auto purchase =
        purchaseUuid ? db.queryRow("SELECT * FROM purchases WHERE sync_uuid = ?", {*purchaseUuid}) : std::nullopt;
    if (!purchase) throw InvalidStateError("فاتورة مرتجع الشراء لم تصل بعد");
    // A purchase with a null supplier_id cannot carry a return and throws.
    if ((*purchase)["supplier_id"].isNull()) throw InvalidStateError("مورد المرتجع مفقود");

    const Json& ret = remote::object(payload, "return");
    const double total = remote::number(ret, "total", 0);
    const double refund = remote::number(ret, "refund_amount", 0);
    const std::string createdAt = remote::text(ret, "created_at").value_or(clock_.localNow());
    const std::string returnNo = freeNumber(db, "purchase_returns", "return_no", remote::text(ret, "return_no"),
                                            "SYNC-PR-", 6, *aggregate, std::nullopt);
    const std::int64_t supplierId = (*purchase)["supplier_id"].toInt();
    db.execute(
        "INSERT INTO purchase_returns(return_no, purchase_id, supplier_id, total, refund_amount, note, created_at, "
        "sync_uuid, sync_version, sync_state) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 'synced')",
        {returnNo, (*purchase)["id"], supplierId, total, refund, Value(remote::text(ret, "note")), createdAt, *aggregate,
         remote::integer(ret, "sync_version").value_or(1)});
    const std::int64_t returnId = db.lastInsertId();

    for (const auto& item : remote::list(payload, "items")) {
        if (!item.is_object()) remote::badField("items");
        const auto lineUuid = remote::nonEmptyText(item, "purchase_item_uuid");
        // The line must belong to this purchase. Its id later selects the price lot to consume.
        const auto line = lineUuid ? db.queryRow("SELECT * FROM purchase_items WHERE purchase_id = ? AND sync_uuid = ?",
                                                 {(*purchase)["id"], *lineUuid})
                                   : std::nullopt;
        if (!line) throw InvalidStateError("سطر فاتورة الشراء لم يصل بعد");
        const std::int64_t productId = (*line)["product_id"].toInt();
        const Row product = *db.queryRow("SELECT quantity, cost_price FROM products WHERE id = ?", {productId});
        const double q = product["quantity"].toDouble();
        const double k = product["cost_price"].toDouble();
        const double quantity = remote::number(item, "quantity", 0);
        // The factor comes from the stored line, not the payload, and a NULL factor counts as 1.
        const double factor = (*line)["conversion_factor"].isNull() ? 1 : (*line)["conversion_factor"].toDouble();
        const double b = quantity * factor;
        // The return must fit current stock, allowing kAmountTolerance. Returning 12 base units
        // when 10 remain throws before any line is written.
        if (b > q + kAmountTolerance) throw InvalidStateError("المخزون لا يكفي لتطبيق مرتجع الشراء");
        const double c = remote::number(item, "cost_price", (*line)["cost_price"].toDouble());
        // u is the per-base-unit cost taken out. The cost defaults to the stored line's
        // cost_price.
        const double u = c / factor;
        db.execute(
            "INSERT INTO purchase_return_items(purchase_return_id, purchase_item_id, product_id, product_name, quantity, "
            "cost_price, total, sync_uuid, sync_version, sync_state) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 'synced')",
            {returnId, (*line)["id"], productId,
             remote::text(item, "product_name").value_or((*line)["product_name"].toText()), quantity, c,
             remote::number(item, "total", quantity * c), itemUuid(item), remote::integer(item, "sync_version").value_or(1)});
        db.execute("UPDATE products SET quantity = ?, cost_price = ?, updated_at = ? WHERE id = ?",
                   {q - b, averageCostAfterPurchaseRemoval(q, k, b, u), createdAt, productId});
        // The quantity is taken from the lot opened by the original purchase line, not from the
        // product's lots in general.
        _consumePurchasePriceLot(tx, (*line)["id"].toInt(), productId, b);
        _movement(tx, productId, "purchase_return", returnId, returnNo, 0, b, q - b, u, std::nullopt, createdAt);
    }
    if (refund > 0)
        db.execute(
            "INSERT INTO cash_entries(type, category, amount, description, reference, created_at) "
            "VALUES ('قبض', 'مرتجع مشتريات', ?, ?, ?, ?)",
            {refund, "مرتجع فاتورة " + (*purchase)["invoice_no"].toText(), returnNo, createdAt});
    _supplierEntry(tx, supplierId, "purchase_return", returnId, returnNo, total, refund, createdAt);
}

}  // namespace tavlo
