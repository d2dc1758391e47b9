#pragma once
// Substring search as SQLite's LIKE '%text%' does it, for the searches of the
// catalogue, the customers, the suppliers and the sales, which go through many
// rows on each key press.
//
// LIKE folds ASCII letters only and compares every other character exactly,
// so for a text without the wildcards '%' and '_' "matches LIKE '%text%'" is
// "contains text, ASCII letters folded". The SQL function tavlo_contains(text,
// column, ...) answers that for several columns in one call, which is about a
// third cheaper than one LIKE per column on a large table.

#include <string_view>

struct sqlite3;

namespace tavlo {

// True when haystack contains needle, ASCII letters compared without case.
bool containsFoldingAscii(std::string_view haystack, std::string_view needle);

// Whether LIKE '%text%' and containsFoldingAscii agree for this text (it has
// no wildcard of LIKE).
bool plainLikeText(std::string_view text);

// Registers tavlo_contains(text, column...) on the connection: 1 when any of
// the columns contains the text (NULL columns never do), else 0.
void registerTextMatch(sqlite3* db);

}  // namespace tavlo
