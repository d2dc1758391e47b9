// BusinessService: confirming a stocktake.

#include "business/business_service.h"
#include "business/line_values.h"
#include "sync/payloads.h"
#include "util/errors.h"

namespace tavlo {

// Rejects a non-array or empty list before anything is posted. For each count, the product's
// quantity becomes the counted figure, and a stocktake item and a stock movement record the
// difference. Returns the new stocktake id.
std::int64_t BusinessService::confirmStocktake(const Json& counts, std::optional<std::int64_t> userId) {
    if (!counts.is_array() || counts.empty()) throw InvalidInputError("الجرد فارغ");
    return post([&](Posting& p) {
        Database& db = p.db;
        const std::string number = epochReference("ST-");
        db.execute(
            "INSERT INTO stocktakes(stocktake_no, status, note, created_at, confirmed_at, user_id, sync_uuid, "
            "sync_version, sync_state) VALUES (?, 'confirmed', NULL, ?, ?, ?, ?, 1, 'pending')",
            {number, p.now, p.now, Value(userId), AppDatabase::newSyncUuid()});
        const std::int64_t id = db.lastInsertId();

        // If the same product appears twice, the second count sees the first count's figure as its
        // system quantity, because the product row was already updated.
        for (const auto& count : counts) {
            const auto counted = lines::number(lines::field(count, "counted_quantity"));
            // Zero is a valid count; a missing, non-numeric or negative value rejects the whole
            // stocktake.
            if (!counted || *counted < 0) throw InvalidInputError("الكمية الفعلية غير صالحة");
            const auto productId = lines::id(lines::field(count, "product_id"));
            // A missing or unreadable product_id gives no row, so it fails the same way as an
            // unknown product.
            const auto product =
                productId ? db.queryRow("SELECT * FROM products WHERE id = ?", {*productId}) : std::nullopt;
            if (!product) throw InvalidStateError("منتج الجرد غير موجود");
            const double system = (*product)["quantity"].toDouble();
            const double difference = *counted - system;
            const double cost = (*product)["cost_price"].toDouble();
            db.execute(
                "INSERT INTO stocktake_items(stocktake_id, product_id, system_quantity, counted_quantity, difference, "
                "unit_cost, sync_uuid, sync_version, sync_state) VALUES (?, ?, ?, ?, ?, ?, ?, 1, 'pending')",
                {id, *productId, system, *counted, difference, cost, AppDatabase::newSyncUuid()});
            db.execute("UPDATE products SET quantity = ?, updated_at = ? WHERE id = ?", {*counted, p.now, *productId});
            // Splits the signed difference into in/out. Example: system 10, counted 7 gives in 0,
            // out 3, balance 7. Counted 12 gives in 2, out 0, balance 12.
            _movement(p.tx, *productId, "stocktake", id, number, difference > 0 ? difference : 0,
                      difference < 0 ? -difference : 0, *counted, cost, userId, p.now);
        }

        Json newValues = Json::object();
        newValues["counts"] = counts;
        newValues["note"] = nullptr;
        _audit(p.tx, userId, "confirm_stocktake", "stocktake", id, number, nullptr, newValues, p.now);

        // Re-read after the inserts so the payload carries the stored row, including its
        // sync_uuid.
        const Row stocktake = *db.queryRow("SELECT * FROM stocktakes WHERE id = ?", {id});
        Json event = Json::object();
        event["event_uuid"] = AppDatabase::newSyncUuid();
        event["aggregate_uuid"] = toJson(stocktake["sync_uuid"]);
        event["action"] = "stocktake_confirmed";
        event["stocktake"] = _financialRowPayload(stocktake);
        Json items = Json::array();
        // Each item carries its product's sync_uuid; the LEFT JOIN keeps an item even when the
        // product row is gone.
        for (const auto& r : db.query(
                 "SELECT si.*, p.sync_uuid AS product_sync_uuid FROM stocktake_items si LEFT JOIN products p "
                 "ON p.id = si.product_id WHERE si.stocktake_id = ? ORDER BY si.id",
                 {id}))
            items.push_back(_financialRowPayload(r));
        event["items"] = std::move(items);
        // Queued inside the same transaction, so the event is stored together with the stocktake
        // rows.
        sync_.queueInTransaction(p.tx, 0, "stock_movement", event["event_uuid"].get<std::string>(), p.now, "event",
                                 event);
        return id;
    });
}

}  // namespace tavlo
