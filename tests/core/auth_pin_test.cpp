// PIN hashing: the stored form, PBKDF2 against published vectors, hashes
// made elsewhere, and stored texts that must never verify.

#include <gtest/gtest.h>

#include "auth/auth_service.h"
#include "auth/pin_hash.h"
#include "util/crypto.h"

namespace tavlo::test {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = s.find(':', start);
        parts.push_back(s.substr(start, colon - start));
        if (colon == std::string::npos) return parts;
        start = colon + 1;
    }
}

TEST(Pbkdf2, MatchesThePublishedSha256Vectors) {
    // RFC 7914, section 11: the first 32 bytes of the 64-byte outputs.
    const auto a = pin::pbkdf2("passwd", bytes("salt"), 1);
    EXPECT_EQ(toHex(a.data(), a.size()), "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc");
    const auto b = AuthService::_pbkdf2("Password", bytes("NaCl"), 80000);
    EXPECT_EQ(toHex(b.data(), b.size()), "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56");
}

TEST(PinHash, StoredFormIsCountSaltAndKeyInBase64) {
    const std::string h = AuthService::_hashPin("1234");
    EXPECT_EQ(h.size(), 76u);
    const auto parts = split(h);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0], "120000");
    EXPECT_EQ(parts[1].size(), 24u);
    EXPECT_EQ(parts[2].size(), 44u);
    const auto salt = pin::base64Decode(parts[1]);
    const auto key = pin::base64Decode(parts[2]);
    ASSERT_TRUE(salt && key);
    ASSERT_EQ(salt->size(), 16u);
    ASSERT_EQ(key->size(), 32u);
    // The key is PBKDF2 of the PIN's bytes with that salt and count.
    const auto expected = pin::pbkdf2("1234", *salt, 120000);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), key->begin()));
}

TEST(PinHash, VerifiesOnlyTheSamePinAndSaltsDiffer) {
    const std::string h = AuthService::_hashPin("4821");
    EXPECT_TRUE(AuthService::_verifyPin("4821", h));
    for (const char* other : {"4822", "5821", "482", "48210", " 4821", "4821 ", "", "٤٨٢١"})
        EXPECT_FALSE(AuthService::_verifyPin(other, h)) << other;
    const std::string again = AuthService::_hashPin("4821");
    EXPECT_NE(again, h);
    EXPECT_NE(split(again)[1], split(h)[1]);
    EXPECT_TRUE(AuthService::_verifyPin("4821", again));
}

TEST(PinHash, HashesMadeElsewhereVerifyWithTheirOwnCount) {
    // Made independently (Python hashlib.pbkdf2_hmac) with the salt bytes 0..15.
    const std::string thousand = "1000:AAECAwQFBgcICQoLDA0ODw==:2gr5xCQfRexXAbDy5JD5x5TbjyqsynZsYIGnIdBL4pU=";
    EXPECT_TRUE(AuthService::_verifyPin("2468", thousand));
    EXPECT_FALSE(AuthService::_verifyPin("2469", thousand));
    // A PIN in Arabic-Indic digits is hashed as its UTF-8 bytes.
    const std::string arabic = "120000:AAECAwQFBgcICQoLDA0ODw==:PoqTdB6ZY6NbEJ2JpWHy4F7oxB8f2FGcsnveF+q7Zr8=";
    EXPECT_TRUE(AuthService::_verifyPin("١٢٣٤", arabic));
    EXPECT_FALSE(AuthService::_verifyPin("1234", arabic));
}

TEST(PinHash, MalformedStoredTextsNeverVerifyAndNeverThrow) {
    const std::string salt = "AAECAwQFBgcICQoLDA0ODw==";
    const std::string key = "2gr5xCQfRexXAbDy5JD5x5TbjyqsynZsYIGnIdBL4pU=";
    const std::string cases[] = {
        "",
        "1000",
        "1000:" + salt,                          // two parts
        "1000:" + salt + ":" + key + ":extra",   // four parts
        ":" + salt + ":" + key,                  // no count
        "abc:" + salt + ":" + key,               // count not a number
        "0:" + salt + ":" + key,                 // no iterations
        "-1000:" + salt + ":" + key,
        "+1000:" + salt + ":" + key,
        "99999999999:" + salt + ":" + key,       // beyond the counter
        "1000:" + salt + ":" + key.substr(0, 43),        // key length not a multiple of 4
        "1000:" + salt + ":" + key.substr(0, 40),        // key shorter than 32 bytes
        "1000:AAECAwQF*gcICQoLDA0ODw==:" + key,          // character outside the alphabet
        "1000:AAECAwQFBgcICQoLDA0OD=w=:" + key,          // padding in the middle
        "1000:" + salt + ":" + key + "AAAA",             // key longer than 32 bytes
        "1000:" + salt + ":2gr5xCQfRexXAbDy5JD5x5TbjyqsynZsYIGnIdBL4pU",  // padding missing
    };
    for (const auto& c : cases) {
        bool verified = true;
        EXPECT_NO_THROW(verified = AuthService::_verifyPin("2468", c)) << c;
        EXPECT_FALSE(verified) << c;
    }
}

TEST(Base64, EncodesAndDecodesTheStandardAlphabetWithPadding) {
    struct Case {
        std::string plain, encoded;
    };
    const Case cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
                          {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="}};
    for (const auto& c : cases) {
        const auto in = bytes(c.plain);
        EXPECT_EQ(pin::base64Encode(in.data(), in.size()), c.encoded) << c.plain;
        const auto out = pin::base64Decode(c.encoded);
        ASSERT_TRUE(out) << c.encoded;
        EXPECT_EQ(*out, in) << c.encoded;
    }
    for (const char* bad : {"Zg", "Zg=", "Z===", "=Zg=", "Zm9v=", "Zm-v", "Zm9v\n", "Zg==Zg=="})
        EXPECT_FALSE(pin::base64Decode(bad)) << bad;
}

}  // namespace
}  // namespace tavlo::test
