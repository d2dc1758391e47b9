// The audit trail as the audit screen lists it.

#include "store/app_database.h"
#include "store/queries.h"

namespace tavlo {

Rows Queries::auditLogs() {
    return store_.database().query(
        "SELECT a.*, COALESCE(u.display_name, 'النظام') AS user_name "
        "FROM audit_log a LEFT JOIN users u ON u.id = a.user_id "
        "ORDER BY a.created_at DESC, a.id DESC LIMIT ?",
        {kAuditLimit});
}

}  // namespace tavlo
