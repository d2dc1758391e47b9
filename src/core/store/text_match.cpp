/*
 * Tests whether one text contains another with only ASCII A–Z folded, and registers that test on a
 * SQLite connection as tavlo_contains. The SQL form takes the search text first and any number of
 * columns after it. Both the C++ caller and the SQL function use containsFoldingAscii, so they
 * fold the same letters.
 */
#include "store/text_match.h"

#include <sqlite3.h>

namespace tavlo {

namespace {

unsigned char foldAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

void containsFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    // Fewer than two arguments, or a NULL search text, give NULL rather than 0.
    if (argc < 2 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const auto* n = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    // The length comes from sqlite3_value_bytes, called after sqlite3_value_text so that it counts
    // the UTF-8 form; it does not stop at a NUL byte.
    const std::string_view needle(n ? n : "", static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
    for (int i = 1; i < argc; ++i) {
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL) continue;
        const auto* h = reinterpret_cast<const char*>(sqlite3_value_text(argv[i]));
        if (!h) continue;
        const std::string_view haystack(h, static_cast<std::size_t>(sqlite3_value_bytes(argv[i])));
        if (containsFoldingAscii(haystack, needle)) {
            sqlite3_result_int(ctx, 1);
            return;
        }
    }
    sqlite3_result_int(ctx, 0);
}

}  // namespace

// An empty needle matches anything, as LIKE '%%' does. Only a matching first byte starts the inner
// compare: "aB" is found in "xAb" at index 1.
bool containsFoldingAscii(std::string_view haystack, std::string_view needle) {
    if (needle.empty()) return true;
    if (needle.size() > haystack.size()) return false;
    const unsigned char first = foldAscii(static_cast<unsigned char>(needle[0]));
    // last is the final start index that leaves room for the needle: a haystack of 5 bytes and a
    // needle of 2 give starts 0 to 3.
    const std::size_t last = haystack.size() - needle.size();
    for (std::size_t i = 0; i <= last; ++i) {
        if (foldAscii(static_cast<unsigned char>(haystack[i])) != first) continue;
        std::size_t k = 1;
        while (k < needle.size() && foldAscii(static_cast<unsigned char>(haystack[i + k])) ==
                                        foldAscii(static_cast<unsigned char>(needle[k])))
            ++k;
        if (k == needle.size()) return true;
    }
    return false;
}

bool plainLikeText(std::string_view text) { return text.find_first_of("%_") == std::string_view::npos; }

void registerTextMatch(sqlite3* db) {
    // An argument count of -1 accepts any number of arguments.
    sqlite3_create_function_v2(db, "tavlo_contains", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                               nullptr, containsFunction, nullptr, nullptr, nullptr);
}

}  // namespace tavlo
