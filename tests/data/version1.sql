-- A store of the first generation (schema version 1) with data in it.
CREATE TABLE products (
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
);
CREATE TABLE customers (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  phone TEXT,
  address TEXT,
  notes TEXT,
  created_at TEXT NOT NULL
);
CREATE TABLE sales (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  invoice_no TEXT NOT NULL UNIQUE,
  customer_id INTEGER,
  customer_name TEXT NOT NULL,
  total REAL NOT NULL,
  paid REAL NOT NULL,
  payment_method TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE TABLE sale_items (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sale_id INTEGER NOT NULL,
  product_id INTEGER NOT NULL,
  product_name TEXT NOT NULL,
  quantity REAL NOT NULL,
  price REAL NOT NULL,
  total REAL NOT NULL
);
CREATE TABLE cash_entries (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  type TEXT NOT NULL,
  category TEXT NOT NULL,
  amount REAL NOT NULL,
  description TEXT,
  reference TEXT,
  created_at TEXT NOT NULL
);
CREATE TABLE settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);

INSERT INTO settings(key, value) VALUES ('business_name', 'محل النور'), ('currency', 'USD'),
  ('opening_balance', '150'), ('language', 'en'), ('receipt_footer', 'شكراً');

INSERT INTO products(id, name, sku, barcode, category, sale_price, cost_price, quantity, low_stock, unit, active, created_at) VALUES
  (1, 'أرز', 'R-1', '6221234567890', 'عام', 3.5, 2.75, 12, 5, 'كيلوغرام', 1, '2024-01-05T10:00:00.000'),
  (2, 'قلم', 'R-2', NULL, 'قرطاسية', 1, 0.4, 0, 5, 'قطعة', 1, '2024-01-05T10:01:00.000'),
  (3, 'زيت', 'R-3', '123', 'عام', 8, 6, 4.5, 2, 'علبة', 0, '2024-01-06T08:00:00.000');

INSERT INTO customers(id, name, phone, address, notes, created_at) VALUES
  (1, 'سامي', '70111222', NULL, NULL, '2024-01-01T09:00:00.000'),
  (2, 'Rana', NULL, NULL, NULL, '2024-01-02T09:00:00.000'),
  (3, ' rana', NULL, NULL, 'نفس الزبونة', '2024-01-03T09:00:00.000');

INSERT INTO sales(id, invoice_no, customer_id, customer_name, total, paid, payment_method, created_at) VALUES
  (1, 'INV-1', NULL, 'عميل نقدي', 7, 7, 'نقدي', '2024-02-01T12:00:00.000'),
  (2, 'INV-2', 3, ' rana', 10, 4, 'آجل', '2024-02-02T12:00:00.000');

INSERT INTO sale_items(id, sale_id, product_id, product_name, quantity, price, total) VALUES
  (1, 1, 1, 'أرز', 2, 3.5, 7),
  (2, 2, 3, 'زيت', 1.25, 8, 10);

INSERT INTO cash_entries(id, type, category, amount, description, reference, created_at) VALUES
  (1, 'قبض', 'مبيعات', 7, 'فاتورة بيع INV-1', 'INV-1', '2024-02-01T12:00:00.000'),
  (2, 'قبض', 'مبيعات', 4, 'فاتورة بيع INV-2', 'INV-2', '2024-02-02T12:00:00.000');

PRAGMA user_version = 1;
