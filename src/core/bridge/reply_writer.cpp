#include "core/bridge/reply_writer.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>

#include "core/base/utf8.h"
#include "core/bridge/prepared_reply.h"

namespace tarnel {

namespace {

// ASCII bytes a JSON string carries as they are: all but control
// characters, the quote and the backslash; DEL too, except where everything
// outside ASCII is escaped (as the JSON library does).
constexpr std::array<bool, 128> plain_ascii(bool escape_del) {
  std::array<bool, 128> plain{};
  for (int c = 0x20; c < 0x7F; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  plain[0x7F] = !escape_del;
  return plain;
}
constexpr std::array<bool, 128> kPlain = plain_ascii(false);
constexpr std::array<bool, 128> kPlainWhenEscapingWide = plain_ascii(true);

// Text is scanned eight bytes at a time: a note is mostly long runs of
// plain ASCII between line breaks.
constexpr std::uint64_t kOnes = 0x0101010101010101;
constexpr std::uint64_t kHighBits = 0x8080808080808080;

std::uint64_t load_word(const char* at) {
  std::uint64_t word = 0;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// Whether any byte of `word` is zero.
constexpr bool has_zero_byte(std::uint64_t word) { return ((word - kOnes) & ~word & kHighBits) != 0; }

// Where the whole words of plain ASCII from `at` end: no byte outside ASCII,
// no control character, quote, backslash or DEL (the bytes after that are
// checked one at a time).
std::size_t plain_words_end(std::string_view text, std::size_t at) {
  while (text.size() - at >= sizeof(std::uint64_t)) {
    const std::uint64_t word = load_word(text.data() + at);
    const bool control = ((word - kOnes * 0x20) & ~word & kHighBits) != 0;
    if ((word & kHighBits) != 0 || control || has_zero_byte(word ^ (kOnes * '"')) ||
        has_zero_byte(word ^ (kOnes * '\\')) || has_zero_byte(word ^ (kOnes * 0x7F))) {
      break;
    }
    at += sizeof(std::uint64_t);
  }
  return at;
}

// How many bytes of `text` belong to characters outside ASCII.
std::size_t wide_bytes(std::string_view text) {
  std::size_t count = 0;
  std::size_t i = 0;
  for (; text.size() - i >= sizeof(std::uint64_t); i += sizeof(std::uint64_t)) {
    // One bit per byte, summed into the top byte by the multiplication.
    count += (((load_word(text.data() + i) & kHighBits) >> 7) * kOnes) >> 56;
  }
  for (; i < text.size(); ++i) count += static_cast<unsigned char>(text[i]) >> 7;
  return count;
}

// `\uXXXX`, in lower case as the JSON library writes it.
void append_unit_escape(std::uint32_t unit, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char escape[] = {
      '\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF], kHex[(unit >> 4) & 0xF], kHex[unit & 0xF]};
  out.append(escape, sizeof escape);
}

void append_escaped(unsigned char c, std::string& out) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      append_unit_escape(c, out);
  }
}

// The character of a well-formed UTF-8 sequence as `\uXXXX`, or as a
// surrogate pair of them.
void append_wide_escape(std::string_view sequence, std::string& out) {
  const auto lead = static_cast<unsigned char>(sequence[0]);
  std::uint32_t code = lead & (0xFFU >> (sequence.size() + 1));
  for (std::size_t k = 1; k < sequence.size(); ++k) {
    code = (code << 6) | (static_cast<unsigned char>(sequence[k]) & 0x3FU);
  }
  if (code < 0x10000) {
    append_unit_escape(code, out);
    return;
  }
  append_unit_escape(0xD800 + ((code - 0x10000) >> 10), out);
  append_unit_escape(0xDC00 + ((code - 0x10000) & 0x3FF), out);
}

// Compact JSON text, the same as the library's `dump` (with U+FFFD in place
// of invalid UTF-8, and with `ascii` its escapes of everything outside
// ASCII), but plain text is copied in runs between the characters to escape
// instead of one character at a time.
class JsonWriter {
 public:
  JsonWriter(std::string& out, bool ascii)
      : out_(out), ascii_(ascii), plain_(ascii ? kPlainWhenEscapingWide : kPlain) {}

  void write(const Json& value) {
    switch (value.type()) {
      case Json::value_t::string:
        write_string(value.get_ref<const std::string&>());
        return;
      case Json::value_t::object: {
        out_ += '{';
        bool first = true;
        for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
          if (!first) out_ += ',';
          first = false;
          write_string(key);
          out_ += ':';
          write(member);
        }
        out_ += '}';
        return;
      }
      case Json::value_t::array: {
        out_ += '[';
        bool first = true;
        for (const auto& element : value) {
          if (!first) out_ += ',';
          first = false;
          write(element);
        }
        out_ += ']';
        return;
      }
      case Json::value_t::null:
        out_ += "null";
        return;
      case Json::value_t::boolean:
        out_ += value.get<bool>() ? "true" : "false";
        return;
      case Json::value_t::number_integer:
      case Json::value_t::number_unsigned: {
        char digits[24];
        auto written = value.is_number_unsigned()
                           ? std::to_chars(std::begin(digits), std::end(digits), value.get<std::uint64_t>())
                           : std::to_chars(std::begin(digits), std::end(digits), value.get<std::int64_t>());
        out_.append(digits, written.ptr);
        return;
      }
      default:
        // Floating-point numbers and binary values: the library's own text.
        out_ += value.dump(-1, ' ', ascii_, Json::error_handler_t::replace);
    }
  }

 private:
  void write_string(std::string_view text) {
    const std::size_t start = out_.size();
    out_ += '"';
    std::size_t run = 0;
    // After a word with something to escape, its bytes go one at a time.
    std::size_t next_word = 0;
    for (std::size_t i = 0; i < text.size();) {
      if (i >= next_word) {
        i = plain_words_end(text, i);
        if (i == text.size()) break;
        next_word = i + sizeof(std::uint64_t);
      }
      const auto c = static_cast<unsigned char>(text[i]);
      if (c < 0x80 && plain_[c]) {
        ++i;
        continue;
      }
      if (c < 0x80) {
        out_.append(text.data() + run, i - run);
        append_escaped(c, out_);
        run = ++i;
        continue;
      }
      const std::size_t length = utf8_sequence_length(text, i);
      if (length == 0) {
        // Invalid UTF-8 (rare: names from disk): the library's replacement.
        out_.resize(start);
        out_ += Json(text).dump(-1, ' ', ascii_, Json::error_handler_t::replace);
        return;
      }
      if (ascii_) {
        out_.append(text.data() + run, i - run);
        append_wide_escape(text.substr(i, length), out_);
        run = i + length;
      }
      i += length;
    }
    out_.append(text.data() + run, text.size() - run);
    out_ += '"';
  }

  std::string& out_;
  bool ascii_;
  const std::array<bool, 128>& plain_;
};

// The bytes of the strings in a value, and how many of them belong to
// characters outside ASCII.
struct TextBytes {
  std::size_t all = 0;
  std::size_t wide = 0;
};

void measure(const Json& value, TextBytes& bytes) {
  const auto add = [&bytes](std::string_view text) {
    bytes.all += text.size() + 2;
    bytes.wide += wide_bytes(text);
  };
  switch (value.type()) {
    case Json::value_t::string:
      add(value.get_ref<const std::string&>());
      return;
    case Json::value_t::object:
      for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
        add(key);
        measure(member, bytes);
        bytes.all += 2;
      }
      return;
    case Json::value_t::array:
      for (const auto& element : value) {
        measure(element, bytes);
        bytes.all += 1;
      }
      return;
    default:
      bytes.all += 8;
  }
}

// The page receives a reply as a JavaScript string, and WebKit converts,
// hashes and copies every unit of it on the way. One character outside
// ASCII makes the whole string 16-bit: twice the bytes, and a conversion
// instead of a copy. Escaping those characters (`\u00e9`) keeps the string
// 8-bit, which pays while the escapes leave the text no longer than its
// 16-bit form, roughly while at most a third of its bytes are outside ASCII
// (English with emoji, French: escape; Cyrillic, CJK: keep as they are).
std::string reply_of(std::string_view prefix, const Json& value, std::string_view suffix) {
  TextBytes bytes;
  measure(value, bytes);
  const bool ascii = bytes.wide * 3 <= bytes.all;
  std::string out;
  // Room for the escapes of line breaks and quotes, and of wide characters.
  out.reserve(prefix.size() + bytes.all + bytes.all / 16 + (ascii ? 2 * bytes.wide : 0) + suffix.size());
  out += prefix;
  JsonWriter(out, ascii).write(value);
  out += suffix;
  return out;
}

}  // namespace

std::string ok_reply_text(const Json& value) { return reply_of(R"({"ok":true,"result":)", value, "}"); }

std::string to_json_text(const Json& value) {
  std::string out;
  JsonWriter(out, false).write(value);
  return out;
}

std::string reply_text(Result<Json> result) {
  if (!result) return reply_of(R"({"error":)", Json(result.error()), R"(,"ok":false})");
  if (auto prepared = take_prepared_reply(*result)) return std::move(*prepared);
  return ok_reply_text(*result);
}

}  // namespace tarnel
