/*
 * Supplies the statements the opening sequence runs to build or upgrade the store. First come the
 * first-generation CREATE TABLE texts. Each later schema version then adds lists of columns, each
 * a table name with a column definition, and CREATE ... IF NOT EXISTS statements for new tables
 * and indexes. Everything here is static data and nothing touches a database. Version 6 is a
 * single index statement, and several versions carry both a column list and a statement list. The
 * last three lists name the tables, columns and settings keys that take part in synchronisation;
 * AppDatabase::isSyncedSettingKey reads the settings keys.
 */
#include "store/schema.h"

namespace tavlo::schema {

// These statements have no IF NOT EXISTS, so SQLite rejects them when the table already exists;
// they can only build a new, empty file. Columns such as sales.status, sales.cost_total and
// customers.balance are missing here and arrive through kVersion2Columns, so a new file has them
// only after the version 2 list runs as well.
const std::vector<std::string> kCreateFirstGeneration = {
    R"(CREATE TABLE products (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  sku TEXT,
  barcode TEXT,
  category TEXT NOT NULL DEFAULT 'عام',
  sale_price REAL NOT NULL DEFAULT 0,
  cost_price REAL NOT NULL DEFAULT 0,
  quantity REAL NOT NULL DEFAULT 0,
  low_stock REAL NOT NULL DEFAULT 5,
  unit TEXT NOT NULL DEFAULT 'قطعة',
  active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL
))",
    R"(CREATE TABLE customers (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  phone TEXT,
  address TEXT,
  notes TEXT,
  created_at TEXT NOT NULL
))",
    R"(CREATE TABLE sales (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  invoice_no TEXT NOT NULL UNIQUE,
  customer_id INTEGER,
  customer_name TEXT NOT NULL,
  total REAL NOT NULL,
  paid REAL NOT NULL,
  payment_method TEXT NOT NULL,
  created_at TEXT NOT NULL
))",
    R"(CREATE TABLE sale_items (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sale_id INTEGER NOT NULL,
  product_id INTEGER NOT NULL,
  product_name TEXT NOT NULL,
  quantity REAL NOT NULL,
  price REAL NOT NULL,
  total REAL NOT NULL
))",
    R"(CREATE TABLE cash_entries (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  type TEXT NOT NULL,
  category TEXT NOT NULL,
  amount REAL NOT NULL,
  description TEXT,
  reference TEXT,
  created_at TEXT NOT NULL
))",
    R"(CREATE TABLE settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
))",
};

// SQLite refuses to add a NOT NULL column without a non-null default to a table that may hold
// rows, so every NOT NULL column here carries a DEFAULT. Rows from before this version therefore
// take those values. For example, an old sale gets status 'completed', version 1 and cost_total 0,
// so the period report counts it as a completed sale with a stored cost of 0.
const std::vector<AddedColumn> kVersion2Columns = {
    {"products", "wholesale_price REAL NOT NULL DEFAULT 0"},
    {"products", "image_path TEXT"},
    {"products", "updated_at TEXT"},
    {"customers", "active INTEGER NOT NULL DEFAULT 1"},
    {"customers", "balance REAL NOT NULL DEFAULT 0"},
    {"customers", "updated_at TEXT"},
    {"sales", "status TEXT NOT NULL DEFAULT 'completed'"},
    {"sales", "price_mode TEXT NOT NULL DEFAULT 'retail'"},
    {"sales", "cost_total REAL NOT NULL DEFAULT 0"},
    {"sales", "notes TEXT"},
    {"sales", "updated_at TEXT"},
    {"sales", "version INTEGER NOT NULL DEFAULT 1"},
    {"sale_items", "cost_price REAL NOT NULL DEFAULT 0"},
};

// IF NOT EXISTS makes each statement harmless on a file that already has the table. Unique name_ar
// on categories and units means saving a second lookup with the same Arabic name fails at the
// database. purchase_items rows go with their purchase through ON DELETE CASCADE, and
// sale_return_items and stocktake_items behave the same way with their parents.
const std::vector<std::string> kVersion2Tables = {
    R"(CREATE TABLE IF NOT EXISTS categories (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name_ar TEXT NOT NULL UNIQUE,
  name_en TEXT,
  active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL,
  updated_at TEXT
))",
    R"(CREATE TABLE IF NOT EXISTS units (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name_ar TEXT NOT NULL UNIQUE,
  name_en TEXT,
  active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL,
  updated_at TEXT
))",
    R"(CREATE TABLE IF NOT EXISTS suppliers (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  phone TEXT,
  address TEXT,
  notes TEXT,
  balance REAL NOT NULL DEFAULT 0,
  active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL,
  updated_at TEXT
))",
    R"(CREATE TABLE IF NOT EXISTS purchases (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  invoice_no TEXT NOT NULL UNIQUE,
  supplier_id INTEGER REFERENCES suppliers(id),
  supplier_name TEXT NOT NULL,
  total REAL NOT NULL,
  paid REAL NOT NULL DEFAULT 0,
  payment_method TEXT NOT NULL DEFAULT 'cash',
  status TEXT NOT NULL DEFAULT 'completed',
  notes TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT,
  version INTEGER NOT NULL DEFAULT 1
))",
    R"(CREATE TABLE IF NOT EXISTS purchase_items (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  purchase_id INTEGER NOT NULL REFERENCES purchases(id) ON DELETE CASCADE,
  product_id INTEGER NOT NULL REFERENCES products(id),
  product_name TEXT NOT NULL,
  quantity REAL NOT NULL,
  cost_price REAL NOT NULL,
  total REAL NOT NULL
))",
    R"(CREATE TABLE IF NOT EXISTS inventory_movements (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  product_id INTEGER NOT NULL REFERENCES products(id),
  movement_type TEXT NOT NULL,
  reference_type TEXT NOT NULL,
  reference_id INTEGER,
  reference_no TEXT,
  quantity_in REAL NOT NULL DEFAULT 0,
  quantity_out REAL NOT NULL DEFAULT 0,
  balance_after REAL NOT NULL,
  unit_cost REAL NOT NULL DEFAULT 0,
  note TEXT,
  user_id INTEGER,
  created_at TEXT NOT NULL
))",
    R"(CREATE TABLE IF NOT EXISTS customer_ledger (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  customer_id INTEGER NOT NULL REFERENCES customers(id),
  entry_type TEXT NOT NULL,
  reference_type TEXT NOT NULL,
  reference_id INTEGER,
  reference_no TEXT,
  debit REAL NOT NULL DEFAULT 0,
  credit REAL NOT NULL DEFAULT 0,
  balance_after REAL NOT NULL,
  note TEXT,
  created_at TEXT NOT NULL
))",
    R"(CREATE TABLE IF NOT EXISTS supplier_ledger (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  supplier_id INTEGER NOT NULL REFERENCES suppliers(id),
  entry_type TEXT NOT NULL,
  reference_type TEXT NOT NULL,
  reference_id INTEGER,
  reference_no TEXT,
  debit REAL NOT NULL DEFAULT 0,
  credit REAL NOT NULL DEFAULT 0,
  balance_after REAL NOT NULL,
  note TEXT,
  created_at TEXT NOT NULL
))",
    R"(CREATE TABLE IF NOT EXISTS expenses (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  category TEXT NOT NULL,
  amount REAL NOT NULL,
  payment_source TEXT NOT NULL DEFAULT 'cash',
  note TEXT,
  expense_date TEXT NOT NULL,
  active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL,
  updated_at TEXT
))",
    R"(CREATE TABLE IF NOT EXISTS sale_returns (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  return_no TEXT NOT NULL UNIQUE,
  sale_id INTEGER NOT NULL REFERENCES sales(id),
  customer_id INTEGER,
  total REAL NOT NULL,
  refund_amount REAL NOT NULL DEFAULT 0,
  note TEXT,
  created_at TEXT NOT NULL
))",
    R"(CREATE TABLE IF NOT EXISTS sale_return_items (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  return_id INTEGER NOT NULL REFERENCES sale_returns(id) ON DELETE CASCADE,
  sale_item_id INTEGER NOT NULL,
  product_id INTEGER NOT NULL,
  product_name TEXT NOT NULL,
  quantity REAL NOT NULL,
  price REAL NOT NULL,
  cost_price REAL NOT NULL DEFAULT 0,
  total REAL NOT NULL
))",
    R"(CREATE TABLE IF NOT EXISTS stocktakes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  stocktake_no TEXT NOT NULL UNIQUE,
  status TEXT NOT NULL DEFAULT 'draft',
  note TEXT,
  created_at TEXT NOT NULL,
  confirmed_at TEXT,
  user_id INTEGER
))",
    R"(CREATE TABLE IF NOT EXISTS stocktake_items (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  stocktake_id INTEGER NOT NULL REFERENCES stocktakes(id) ON DELETE CASCADE,
  product_id INTEGER NOT NULL,
  system_quantity REAL NOT NULL,
  counted_quantity REAL NOT NULL,
  difference REAL NOT NULL,
  unit_cost REAL NOT NULL DEFAULT 0
))",
    R"(CREATE TABLE IF NOT EXISTS users (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  username TEXT NOT NULL UNIQUE,
  display_name TEXT NOT NULL,
  pin_hash TEXT NOT NULL,
  role TEXT NOT NULL,
  permissions_json TEXT NOT NULL DEFAULT '{}',
  active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL,
  updated_at TEXT
))",
    R"(CREATE TABLE IF NOT EXISTS audit_log (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER,
  action TEXT NOT NULL,
  entity_type TEXT NOT NULL,
  entity_id INTEGER,
  reference TEXT,
  old_values TEXT,
  new_values TEXT,
  created_at TEXT NOT NULL
))",
};

// The index on sales(created_at) serves the statements that filter sales by period. The composite
// indexes on (product_id, created_at) and (customer_id or supplier_id, created_at) let one
// entity's rows be read in date order without a sort.
const std::vector<std::string> kVersion2Indexes = {
    "CREATE INDEX IF NOT EXISTS idx_products_name ON products(name)",
    "CREATE INDEX IF NOT EXISTS idx_products_barcode ON products(barcode)",
    "CREATE INDEX IF NOT EXISTS idx_sales_created ON sales(created_at)",
    "CREATE INDEX IF NOT EXISTS idx_sales_customer ON sales(customer_id)",
    "CREATE INDEX IF NOT EXISTS idx_sale_items_sale ON sale_items(sale_id)",
    "CREATE INDEX IF NOT EXISTS idx_inventory_product_date ON inventory_movements(product_id, created_at)",
    "CREATE INDEX IF NOT EXISTS idx_purchases_supplier ON purchases(supplier_id)",
    "CREATE INDEX IF NOT EXISTS idx_customer_ledger_customer ON customer_ledger(customer_id, created_at)",
    "CREATE INDEX IF NOT EXISTS idx_supplier_ledger_supplier ON supplier_ledger(supplier_id, created_at)",
    "CREATE INDEX IF NOT EXISTS idx_audit_entity ON audit_log(entity_type, entity_id)",
};

// The default of 1 places every product and movement that existed before this version in warehouse
// 1. That is also the id activeWarehouseId falls back to when its setting is missing or
// unreadable.
const std::vector<AddedColumn> kVersion3Columns = {
    {"products", "warehouse_id INTEGER NOT NULL DEFAULT 1"},
    {"inventory_movements", "warehouse_id INTEGER NOT NULL DEFAULT 1"},
};

// Tables and the index on cash_closings(business_date) share one list and are run as plain
// statements in this order, so the index follows the table it needs.
const std::vector<std::string> kVersion3Tables = {
    R"(CREATE TABLE IF NOT EXISTS warehouses (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE,
  branch_name TEXT,
  active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL,
  updated_at TEXT
))",
    R"(CREATE TABLE IF NOT EXISTS cash_closings (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  business_date TEXT NOT NULL,
  expected_amount REAL NOT NULL,
  counted_amount REAL NOT NULL,
  difference REAL NOT NULL,
  note TEXT,
  user_id INTEGER,
  created_at TEXT NOT NULL
))",
    "CREATE INDEX IF NOT EXISTS idx_cash_closing_date ON cash_closings(business_date)",
};

// Each return points at a purchase and a supplier, and each return line points at the purchase
// line it reverses; deleting a return removes its lines through ON DELETE CASCADE.
const std::vector<std::string> kVersion4Tables = {
    R"(CREATE TABLE IF NOT EXISTS purchase_returns (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  return_no TEXT NOT NULL UNIQUE,
  purchase_id INTEGER NOT NULL REFERENCES purchases(id),
  supplier_id INTEGER NOT NULL REFERENCES suppliers(id),
  total REAL NOT NULL,
  refund_amount REAL NOT NULL DEFAULT 0,
  note TEXT,
  created_at TEXT NOT NULL
))",
    R"(CREATE TABLE IF NOT EXISTS purchase_return_items (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  purchase_return_id INTEGER NOT NULL REFERENCES purchase_returns(id) ON DELETE CASCADE,
  purchase_item_id INTEGER NOT NULL REFERENCES purchase_items(id),
  product_id INTEGER NOT NULL REFERENCES products(id),
  product_name TEXT NOT NULL,
  quantity REAL NOT NULL,
  cost_price REAL NOT NULL,
  total REAL NOT NULL
))",
    "CREATE INDEX IF NOT EXISTS idx_purchase_returns_purchase ON purchase_returns(purchase_id)",
    "CREATE INDEX IF NOT EXISTS idx_purchase_return_items_return ON purchase_return_items(purchase_return_id)",
};

// Factors default to 1, so sale and purchase lines written before this version carry a conversion
// factor of 1. Products get the same literal default unit text for base, purchase and sale units
// as the first-generation unit column.
const std::vector<AddedColumn> kVersion5Columns = {
    {"products", "base_unit TEXT NOT NULL DEFAULT 'قطعة'"},
    {"products", "purchase_unit TEXT NOT NULL DEFAULT 'قطعة'"},
    {"products", "sale_unit TEXT NOT NULL DEFAULT 'قطعة'"},
    {"products", "purchase_factor REAL NOT NULL DEFAULT 1"},
    {"products", "sale_factor REAL NOT NULL DEFAULT 1"},
    {"sale_items", "conversion_factor REAL NOT NULL DEFAULT 1"},
    {"sale_items", "base_quantity REAL NOT NULL DEFAULT 0"},
    {"purchase_items", "conversion_factor REAL NOT NULL DEFAULT 1"},
    {"purchase_items", "base_quantity REAL NOT NULL DEFAULT 0"},
};

// The index is partial and on an expression. Two active customers named "Ali " and "ali" collide
// because trim and lower make both "ali", while an archived customer (active = 0) never blocks a
// name. SQLite's lower folds only ASCII letters. Creating the index fails if active customers
// already collide.
const std::string kCustomersUniqueActiveName =
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_customers_unique_active_name "
    "ON customers(lower(trim(name))) WHERE active = 1";

// Both columns are nullable with no default, so every existing sale and purchase starts with a
// null due_date.
const std::vector<AddedColumn> kVersion7Columns = {
    {"sales", "due_date TEXT"},
    {"purchases", "due_date TEXT"},
};

// An allocation is removed with the customer_ledger row it belongs to through ON DELETE CASCADE.
// The sale_id index serves reading the allocations of one sale.
const std::vector<std::string> kVersion7Tables = {
    R"(CREATE TABLE IF NOT EXISTS customer_payment_allocations (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  ledger_id INTEGER NOT NULL REFERENCES customer_ledger(id) ON DELETE CASCADE,
  customer_id INTEGER NOT NULL REFERENCES customers(id),
  sale_id INTEGER NOT NULL REFERENCES sales(id),
  amount REAL NOT NULL,
  created_at TEXT NOT NULL
))",
    "CREATE INDEX IF NOT EXISTS idx_payment_allocations_sale ON customer_payment_allocations(sale_id)",
};

// Existing purchase lines get 0 for both prices.
const std::vector<AddedColumn> kVersion9Columns = {
    {"purchase_items", "sale_price REAL NOT NULL DEFAULT 0"},
    {"purchase_items", "wholesale_price REAL NOT NULL DEFAULT 0"},
};

// ON DELETE SET NULL keeps a lot, with a null purchase_item_id, when its purchase line is deleted.
// The (product_id, id) index returns one product's lots in insertion order.
const std::vector<std::string> kVersion9Tables = {
    R"(CREATE TABLE IF NOT EXISTS product_price_lots (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  product_id INTEGER NOT NULL REFERENCES products(id),
  purchase_item_id INTEGER REFERENCES purchase_items(id) ON DELETE SET NULL,
  retail_price REAL NOT NULL,
  wholesale_price REAL NOT NULL DEFAULT 0,
  quantity_remaining REAL NOT NULL,
  created_at TEXT NOT NULL
))",
    "CREATE INDEX IF NOT EXISTS idx_price_lots_product ON product_price_lots(product_id, id)",
};

// CHECK(id = 1) lets cloud_store hold at most one row. The outbox CHECKs limit operation_type to
// upsert, delete or event and status to four states. The index on (status, next_attempt_at, id)
// serves picking rows of one status that are due, oldest id first.
const std::vector<std::string> kVersion10Tables = {
    R"(CREATE TABLE IF NOT EXISTS cloud_store (
  id INTEGER PRIMARY KEY CHECK(id = 1),
  store_uuid TEXT,
  device_uuid TEXT NOT NULL,
  store_name TEXT,
  user_uuid TEXT,
  user_role TEXT,
  max_devices INTEGER,
  linked_devices INTEGER,
  last_server_time TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
))",
    R"(CREATE TABLE IF NOT EXISTS sync_metadata (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL,
  updated_at TEXT NOT NULL
))",
    R"(CREATE TABLE IF NOT EXISTS sync_outbox (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  operation_uuid TEXT NOT NULL UNIQUE,
  entity_type TEXT NOT NULL,
  entity_uuid TEXT NOT NULL,
  operation_type TEXT NOT NULL CHECK(operation_type IN ('upsert','delete','event')),
  base_version INTEGER,
  payload_json TEXT NOT NULL,
  payload_hash TEXT,
  status TEXT NOT NULL DEFAULT 'pending' CHECK(status IN ('pending','sending','conflict','failed')),
  attempts INTEGER NOT NULL DEFAULT 0,
  next_attempt_at TEXT,
  last_error_code TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
))",
    "CREATE INDEX IF NOT EXISTS idx_sync_outbox_status_retry ON sync_outbox(status, next_attempt_at, id)",
};

// These columns let a settings row carry its own sync identity and version.
// AppDatabase::setSetting reads sync_version and writes it back incremented for synchronised keys.
const std::vector<AddedColumn> kVersion11Columns = {
    {"settings", "sync_uuid TEXT"},
    {"settings", "sync_version INTEGER NOT NULL DEFAULT 1"},
    {"settings", "sync_state TEXT NOT NULL DEFAULT 'local'"},
    {"settings", "updated_at TEXT"},
};

// All 22 names are tables created above, either in the first generation or in a later list.
const std::vector<std::string> kSyncedTables = {
    "categories",          "units",
    "warehouses",          "products",
    "customers",           "suppliers",
    "sales",               "sale_items",
    "purchases",           "purchase_items",
    "sale_returns",        "sale_return_items",
    "purchase_returns",    "purchase_return_items",
    "inventory_movements", "customer_ledger",
    "supplier_ledger",     "expenses",
    "cash_entries",        "cash_closings",
    "stocktakes",          "stocktake_items",
};

// sync_uuid has no default, so rows that exist when it is added hold null until a write gives them
// one; hasUuid in settings_lookups.cpp treats null or empty as missing and draws a new one.
const std::vector<std::string> kSyncColumns = {
    "sync_uuid TEXT",
    "sync_version INTEGER NOT NULL DEFAULT 1",
    "sync_state TEXT NOT NULL DEFAULT 'local'",
    "origin_device_uuid TEXT",
    "deleted_at TEXT",
};

// Fifteen keys. The receipt_ entries are also matched by the prefix test in isSyncedSettingKey, so
// the list adds only the other keys to what that test accepts. opening_balance is the value
// Reports::parseOpeningBalance reads.
const std::vector<std::string> kSyncedSettingKeys = {
    "business_name",          "business_phone",         "business_address",      "receipt_footer",
    "currency",               "lbp_per_usd",            "opening_balance",       "receipt_business_name",
    "receipt_phone",          "receipt_address",        "receipt_invoice_number", "receipt_date",
    "receipt_customer",       "receipt_payment_method", "receipt_footer_enabled",
};

}  // namespace tavlo::schema
