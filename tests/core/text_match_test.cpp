// tavlo_contains must find exactly the rows LIKE '%text%' finds, for every
// text without LIKE's wildcards: the catalogue search relies on it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/database.h"
#include "store/text_match.h"

namespace tavlo::test {
namespace {

// Compares the SQL function tavlo_contains and the C++ containsFoldingAscii with the database's
// LIKE '%needle%' on an in-memory Database, pair by pair. The pairs probe ASCII case folding,
// accented letters that must match only as LIKE does, an empty haystack, a needle longer than its
// haystack, spaces, tabs, digits and brackets. plainLikeText decides which needles qualify for the
// comparison.
struct Case {
    std::string haystack;
    std::string needle;
};

TEST(TextMatch, AgreesWithLikeOnPlainTexts) {
    Database db(":memory:");
    const std::vector<Case> cases{
        {"قهوة عربية", "قهوة"},   {"قهوة عربية", "عربي"},  {"قهوة عربية", "قهوه"},
        {"Nescafe Gold", "gold"}, {"NESCAFE", "nes"},      {"nescafe", "CAFE"},
        {"Café Noir", "CAFÉ"},    {"Café Noir", "café"},   {"É", "é"},
        {"6291041500213", "1500"}, {"6291041500213", "99999999"}, {"abc", "abcd"},
        {"", "a"},                {"a b", " "},            {"x", "x"},
        {"زيت 5L", "5l"},         {"[brackets]", "[b"},    {"tab\there", "\th"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(plainLikeText(c.needle)) << c.needle;
        // LIKE takes the haystack first, while tavlo_contains takes the needle first and the
        // haystack after it.
        const bool like = db.scalar("SELECT ?1 LIKE '%' || ?2 || '%'", {c.haystack, c.needle}).toInt() != 0;
        const bool contains = db.scalar("SELECT tavlo_contains(?2, ?1)", {c.haystack, c.needle}).toInt() != 0;
        EXPECT_EQ(contains, like) << '"' << c.haystack << "\" / \"" << c.needle << '"';
        EXPECT_EQ(containsFoldingAscii(c.haystack, c.needle), like) << c.haystack << " / " << c.needle;
    }
}

TEST(TextMatch, AnyColumnMatchesAndNullsNever) {
    Database db(":memory:");
    // Any number of columns follow the needle; one match gives 1 and NULL columns are skipped.
    EXPECT_EQ(db.scalar("SELECT tavlo_contains('12', NULL, 'x12y', NULL)").toInt(), 1);
    EXPECT_EQ(db.scalar("SELECT tavlo_contains('12', NULL, NULL, 'a')").toInt(), 0);
    // A NULL needle gives NULL, not 0.
    EXPECT_TRUE(db.scalar("SELECT tavlo_contains(NULL, 'a')").isNull());
}

TEST(TextMatch, WildcardTextsAreNotPlain) {
    // % and _ are LIKE's wildcards, so needles holding them are not plain.
    EXPECT_FALSE(plainLikeText("50%"));
    EXPECT_FALSE(plainLikeText("a_b"));
    EXPECT_TRUE(plainLikeText("قهوة 50"));
}

}  // namespace
}  // namespace tavlo::test
