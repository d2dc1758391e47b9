/*
 * Builds outbox payloads. Row payloads come from without, which copies every column of a Row into
 * a JSON object in column order, skipping the named columns. Markers and settings are built field
 * by field.
 */
#include "sync/payloads.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace tavlo {

namespace {
Json without(const Row& row, std::initializer_list<std::string_view> removed) {
    Json out = Json::object();
    for (std::size_t i = 0; i < row.size(); ++i) {
        const std::string& col = row.columns()[i];
        // A linear search of the short removal list for each column. Columns absent from the row
        // are simply never met.
        if (std::find(removed.begin(), removed.end(), col) != removed.end()) continue;
        out[col] = toJson(row.at(i));
    }
    return out;
}
}  // namespace

Json _syncPayload(const Row& row) { return without(row, {"id", "image_path", "sync_state"}); }

Json _partySyncPayload(const Row& row) { return without(row, {"id", "balance", "sync_state"}); }

Json _financialRowPayload(const Row& row) {
    Json out = without(row, {"id", "sale_id", "purchase_id", "product_id", "customer_id", "supplier_id", "return_id",
                             "purchase_return_id", "sale_item_id", "purchase_item_id", "stocktake_id", "user_id",
                             "sync_state", "product_sync_uuid"});
    // Added after the loop, so product_uuid comes last, and only when the query joined that column
    // in; the local id columns it stands for were removed above.
    if (row.has("product_sync_uuid")) out["product_uuid"] = toJson(row["product_sync_uuid"]);
    return out;
}

Json lookupPayload(const Row& row) { return without(row, {"id", "sync_state"}); }

Json deletionMarker(const std::string& syncUuid, const std::string& deletedAt) {
    Json out = Json::object();
    out["sync_uuid"] = syncUuid;
    out["deleted_at"] = deletedAt;
    return out;
}

Json settingPayload(const std::string& key, const std::string& value, const std::string& syncUuid,
                    std::int64_t syncVersion, const std::string& updatedAt) {
    Json out = Json::object();
    out["key"] = key;
    out["value"] = value;
    out["sync_uuid"] = syncUuid;
    out["sync_version"] = syncVersion;
    out["updated_at"] = updatedAt;
    return out;
}

}  // namespace tavlo
