#pragma once
// Value and Row: data exactly as SQLite hands it over. An INTEGER column stays
// an integer and a REAL column stays a double even when it is whole; payloads,
// backups and the CLI depend on that distinction.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavlo {

class Value {
public:
    Value() = default;
    Value(std::nullptr_t) {}
    Value(int v) : v_(static_cast<std::int64_t>(v)) {}
    Value(long v) : v_(static_cast<std::int64_t>(v)) {}
    Value(long long v) : v_(static_cast<std::int64_t>(v)) {}
    Value(double v) : v_(v) {}
    Value(std::string v) : v_(std::move(v)) {}
    Value(std::string_view v) : v_(std::string(v)) {}
    Value(const char* v) : v_(std::string(v)) {}
    template <typename T>
    Value(const std::optional<T>& o) {
        if (o) *this = Value(*o);
    }

    bool isNull() const { return std::holds_alternative<std::monostate>(v_); }
    bool isInt() const { return std::holds_alternative<std::int64_t>(v_); }
    bool isDouble() const { return std::holds_alternative<double>(v_); }
    bool isText() const { return std::holds_alternative<std::string>(v_); }
    bool isNumber() const { return isInt() || isDouble(); }

    // Conversions in the spirit of SQLite's own: null reads as 0 / "", a text
    // reads as the number it starts with.
    std::int64_t toInt() const;
    double toDouble() const;
    std::string toText() const;

    const std::string& text() const { return std::get<std::string>(v_); }
    std::int64_t intValue() const { return std::get<std::int64_t>(v_); }
    double doubleValue() const { return std::get<double>(v_); }

    bool operator==(const Value& o) const { return v_ == o.v_; }

    using Variant = std::variant<std::monostate, std::int64_t, double, std::string>;
    const Variant& variant() const { return v_; }

private:
    Variant v_;
};

// One result row. Rows of one result share their column names, in the order
// the statement produced them.
class Row {
public:
    using Columns = std::shared_ptr<const std::vector<std::string>>;

    Row() : columns_(std::make_shared<const std::vector<std::string>>()) {}
    Row(Columns columns, std::vector<Value> values)
        : columns_(std::move(columns)), values_(std::move(values)) {}

    const std::vector<std::string>& columns() const { return *columns_; }
    const std::vector<Value>& values() const { return values_; }
    std::size_t size() const { return values_.size(); }
    bool has(std::string_view column) const { return indexOf(column) >= 0; }

    // Value of a column; a missing column reads as null.
    const Value& operator[](std::string_view column) const;
    const Value& at(std::size_t i) const { return values_.at(i); }

private:
    int indexOf(std::string_view column) const;
    Columns columns_;
    std::vector<Value> values_;
};

using Rows = std::vector<Row>;

}  // namespace tavlo
