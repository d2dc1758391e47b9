/*
 * Converts bytes to standard Base64 and reads it back strictly. Encoding packs each three bytes
 * into four 6-bit indexes into kAlphabet and pads a short tail with "=". Decoding maps characters
 * back through sextet and gives none for a length not divisible by four, an unknown character,
 * misplaced padding or nonzero leftover bits.
 */
#include "util/base64.h"

namespace tavlo {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kAlphabet: the index 0–63 of a Base64 character, or -1 for anything else, "="
// included.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

std::string base64Encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]),
                   c = static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[a >> 2];
        out += kAlphabet[((a & 3) << 4) | (b >> 4)];
        out += kAlphabet[((b & 15) << 2) | (c >> 6)];
        out += kAlphabet[c & 63];
    }
    // One leftover byte gives two characters and "==", two give three characters and "=". Example:
    // "M" (0x4D) gives indexes 19 and 16, so "TQ==".
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = rest == 2 ? static_cast<unsigned char>(bytes[i + 1]) : 0;
        out += kAlphabet[a >> 2];
        out += kAlphabet[((a & 3) << 4) | (b >> 4)];
        out += rest == 2 ? kAlphabet[(b & 15) << 2] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + static_cast<std::size_t>(k)];
            // "=" counts as padding only in the third or fourth place of the final group, where it
            // contributes zero bits.
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0) return std::nullopt;  // a data character after padding
            v[k] = sextet(c);
            if (v[k] < 0) return std::nullopt;
        }
        // The four sextets form one 24-bit group; one pad keeps its top two bytes, two pads keep
        // only the top byte.
        const unsigned n = (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) | (unsigned(v[2]) << 6) | unsigned(v[3]);
        // Bits that padding leaves over must be zero (one encoding per input).
        if ((pad == 1 && (v[2] & 3)) || (pad == 2 && (v[1] & 15))) return std::nullopt;
        out += static_cast<char>(n >> 16);
        if (pad < 2) out += static_cast<char>((n >> 8) & 0xff);
        if (pad < 1) out += static_cast<char>(n & 0xff);
    }
    return out;
}

}  // namespace tavlo
