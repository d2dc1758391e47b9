#pragma once
// The shapes of outbox payloads. Row payloads are copies of a row as stored,
// keys in column order, with the columns that stay on this device removed.

#include <cstdint>
#include <string>

#include "util/json.h"
#include "util/value.h"

namespace tavlo {

// Product row: without id, image_path, sync_state.
Json _syncPayload(const Row& row);
// Customer or supplier row: without id, balance, sync_state.
Json _partySyncPayload(const Row& row);
// Any row inside an event: without id, the local ids of related rows
// (sale_id, purchase_id, product_id, customer_id, supplier_id, return_id,
// purchase_return_id, sale_item_id, purchase_item_id, stocktake_id, user_id)
// and sync_state. A joined product_sync_uuid column is carried as
// product_uuid, at the end.
Json _financialRowPayload(const Row& row);
// Category or unit row: without id, sync_state.
Json lookupPayload(const Row& row);
// What a "delete" carries: the row's identity and the time of deletion.
Json deletionMarker(const std::string& syncUuid, const std::string& deletedAt);
// A synchronised setting.
Json settingPayload(const std::string& key, const std::string& value, const std::string& syncUuid,
                    std::int64_t syncVersion, const std::string& updatedAt);

}  // namespace tavlo
