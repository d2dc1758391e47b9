// The audit trail as the audit screen lists it.

#include "store/app_database.h"
#include "store/queries.h"

namespace tavlo {

Rows Queries::auditLogs() {
    return store_.database().query(
        "SELECT a.*, COALESCE(u.display_name, 'النظام') AS user_name "
        "FROM audit_log a LEFT JOIN users u ON u.id = a.user_id "
        // Only the time and id of each row are sorted (there is no index on
        // the time); the newest rows are then read by id.
        "WHERE a.id IN (SELECT id FROM audit_log ORDER BY created_at DESC, id DESC LIMIT ?) "
        "ORDER BY a.created_at DESC, a.id DESC",
        {kAuditLimit});
}

}  // namespace tavlo
