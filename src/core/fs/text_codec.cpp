/*
 * Converts file bytes to base64 and back, decodes them leniently as UTF-8 and compares names
 * without regard to case. Both base64 directions rest on one alphabet, from which the reverse
 * table is built at compile time. The lenient decoder and the comparison both walk their input
 * with decode_one, which reports a length of at least one even for bad bytes, so their loops
 * always move on.
 */
#include "core/fs/text_codec.h"

#include <clocale>
#include <cwctype>

#include <array>
#include <cstdint>
#include <cstring>

namespace tarnel::fs {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// -1 marks the bytes outside the alphabet, "=" among them, so base64_decode rejects them with one
// sign test.
constexpr std::array<int8_t, 256> make_reverse() {
  std::array<int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return table;
}
constexpr auto kReverse = make_reverse();

// One step of the WHATWG UTF-8 decoder: the code point at `i` and the
// number of bytes it takes, or U+FFFD and the length of the maximal
// invalid subpart.
struct Decoded {
  char32_t code;
  std::size_t length;
  bool valid;
};

// `i` must lie inside `s`. A broken sequence takes only the bytes that fitted so far: E2 82 at the
// end of the text gives length 2, while E2 41 gives length 1, so that 41 is decoded afresh as "A".
Decoded decode_one(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need = 0;
  char32_t code = 0;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  // C0 and C1 could only begin overlong forms, so they end in the last branch together with stray
  // continuation bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    code = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    // After E0, a second byte below A0 would spell a code point that fits in two bytes.
    if (b0 == 0xE0) lower = 0xA0;
    if (b0 == 0xED) upper = 0x9F;  // no surrogates
    need = 2;
    code = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    // After F0, a second byte below 90 would be overlong; after F4, one above 8F would pass
    // U+10FFFF.
    if (b0 == 0xF0) lower = 0x90;
    if (b0 == 0xF4) upper = 0x8F;
    need = 3;
    code = b0 & 0x07;
  } else {
    return {0xFFFD, 1, false};
  }
  std::size_t k = 1;
  for (; k <= need; ++k) {
    if (i + k >= s.size()) return {0xFFFD, k, false};
    unsigned char b = byte(i + k);
    if (b < lower || b > upper) return {0xFFFD, k, false};
    // The narrowed range holds for the second byte only.
    lower = 0x80;
    upper = 0xBF;
    code = (code << 6) | (b & 0x3F);
  }
  return {code, need + 1, true};
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Lower-casing must not depend on the process locale, which GTK sets from
// the environment; C.UTF-8 gives the simple Unicode mappings everywhere.
locale_t utf8_locale() {
  // Created once and kept for the life of the process. If it cannot be created, lower() still maps
  // ASCII and leaves other letters as they are.
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

char32_t lower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  locale_t loc = utf8_locale();
  if (loc == static_cast<locale_t>(nullptr)) return c;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t n = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  std::size_t rest = bytes.size() - i;
  // Missing bits are filled with zeros: the single byte "A" (0x41) becomes "QQ==".
  if (rest == 1) {
    uint32_t n = at(i) << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    uint32_t n = (at(i) << 16) | (at(i + 1) << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  std::size_t end = text.size();
  // Padding is taken off only where it completes a group of four; in "QQ=" the sign stays and
  // fails the table lookup below.
  if (end % 4 == 0 && end >= 4) {
    if (text[end - 1] == '=') --end;
    if (text[end - 1] == '=') --end;
  }
  // A single character left over carries six bits, too few for a byte.
  if (end % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(end / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < end; ++i) {
    int8_t v = kReverse[static_cast<unsigned char>(text[i])];
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    // At most 12 bits are pending here, so older bits may fall off the top of `acc` unharmed. "QQ"
    // yields 0x41 and leaves four zero bits; "QR" leaves 0001 and is refused below.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Leftover bits of a final partial group must be zero (canonical form).
  if (bits > 0 && (acc & ((1U << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  for (std::size_t i = 0; i < bytes.size();) {
    Decoded d = decode_one(bytes, i);
    if (d.valid) {
      out.append(bytes.substr(i, d.length));
    } else {
      append_utf8(out, 0xFFFD);
    }
    i += d.length;
  }
  return out;
}

// The two positions advance separately, since a letter and its lower case can differ in length:
// the Kelvin sign U+212A takes three bytes, "k" one.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    Decoded x = decode_one(a, i);
    Decoded y = decode_one(b, j);
    if (x.valid != y.valid) return false;
    // Invalid parts must match byte for byte; comparing their codes would make all of them equal,
    // as each decodes to U+FFFD.
    if (x.valid ? lower(x.code) != lower(y.code) : a.substr(i, x.length) != b.substr(j, y.length)) return false;
    i += x.length;
    j += y.length;
  }
  return i == a.size() && j == b.size();
}

}  // namespace tarnel::fs
