/*
 * Turns stored Values and Rows into ordered JSON objects and arrays and turns JSON back into
 * Values, keeping integers and doubles apart.
 */
#include "util/json.h"

namespace tavlo {

Json toJson(const Value& v) {
    if (v.isInt()) return Json(v.intValue());
    if (v.isDouble()) return Json(v.doubleValue());
    if (v.isText()) return Json(v.text());
    return Json(nullptr);
}

Json toJson(const Row& row) {
    Json o = Json::object();
    // Keys follow the row's column order; a repeated column name keeps one key holding the later
    // value.
    for (std::size_t i = 0; i < row.size(); ++i) o[row.columns()[i]] = toJson(row.at(i));
    return o;
}

Json toJson(const Rows& rows) {
    Json a = Json::array();
    for (const auto& r : rows) a.push_back(toJson(r));
    return a;
}

Value valueFromJson(const Json& j) {
    if (j.is_null()) return Value();
    // Booleans become integers 1 or 0.
    if (j.is_boolean()) return Value(j.get<bool>() ? 1 : 0);
    if (j.is_number_integer()) return Value(static_cast<long long>(j.get<std::int64_t>()));
    if (j.is_number_float()) return Value(j.get<double>());
    if (j.is_string()) return Value(j.get<std::string>());
    // Arrays and objects, which a Value cannot hold, are kept as their JSON text.
    return Value(j.dump());
}

std::string compactJson(const Json& j) {
    // Invalid UTF-8 is replaced instead of making dump throw.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string formatJsonDouble(double d) { return Json(d).dump(); }

}  // namespace tavlo
