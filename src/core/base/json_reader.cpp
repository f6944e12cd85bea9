/*
 * Parses common JSON by recursive descent over one string_view and falls back to nlohmann's parser
 * for the whole text when that fails. The Reader moves a single cursor, at_, which its methods
 * advance as they consume bytes; value() picks the method from the first byte, and object() and
 * array() call it again for their members. A false return travels straight up to read_json_text,
 * which drops whatever was built so far. The cursor is not rewound on failure, so a Reader serves
 * one document.
 */
#include "core/base/json_reader.h"

#include <cstddef>
#include <string>
#include <utility>

#include "core/base/utf8.h"

namespace tarnel {
namespace {

// Deeper texts go to the library's own parser, which keeps its stack on the heap.
constexpr int kMaxDepth = 128;

// Reads what it is sure of and gives up on anything else; the caller then
// lets the library's parser read the whole text, so errors, byte-order
// marks and other rare forms get exactly its answer.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Succeeds only when one value and the whitespace around it cover the entire text, so trailing
  // characters, such as the second 1 in "1 1", send the text to the fallback.
  bool document(Json& out) {
    skip_space();
    if (!value(out, 0)) return false;
    skip_space();
    return at_ == text_.size();
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;

  bool more() const { return at_ < text_.size(); }
  char peek() const { return text_[at_]; }

  void skip_space() {
    while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++at_;
  }

  // The cursor moves only on a full match. Near the end of the text substr returns fewer
  // characters, which then compare unequal.
  bool literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  bool value(Json& out, int depth) {
    if (!more()) return false;
    switch (peek()) {
      case '"': {
        std::string s;
        if (!string(s)) return false;
        out = Json(std::move(s));
        return true;
      }
      case '{':
        return object(out, depth + 1);
      case '[':
        return array(out, depth + 1);
      // For the three words out is set before the spelling is checked; a mismatch leaves a wrong
      // value there, which the false return makes the callers discard.
      case 't':
        out = true;
        return literal("true");
      case 'f':
        out = false;
        return literal("false");
      case 'n':
        out = nullptr;
        return literal("null");
      default:
        return number(out);
    }
  }

  // Entered with the cursor on the opening brace. The outermost container has depth 1, so 128
  // nested levels are read here and the 129th gives up, which bounds the recursion.
  bool object(Json& out, int depth) {
    if (depth > kMaxDepth) return false;
    ++at_;
    out = Json::object();
    skip_space();
    if (more() && peek() == '}') {
      ++at_;
      return true;
    }
    for (;;) {
      skip_space();
      std::string key;
      if (!more() || peek() != '"' || !string(key)) return false;
      skip_space();
      if (!more() || peek() != ':') return false;
      ++at_;
      skip_space();
      Json member;
      if (!value(member, depth)) return false;
      // A repeated key keeps its last value, as the library does.
      out[std::move(key)] = std::move(member);
      skip_space();
      if (!more()) return false;
      if (peek() == '}') {
        ++at_;
        return true;
      }
      if (peek() != ',') return false;
      ++at_;
    }
  }

  bool array(Json& out, int depth) {
    if (depth > kMaxDepth) return false;
    ++at_;
    out = Json::array();
    skip_space();
    if (more() && peek() == ']') {
      ++at_;
      return true;
    }
    // A comma must be followed by another value, so [1,] fails in value() at the closing bracket.
    for (;;) {
      skip_space();
      Json element;
      if (!value(element, depth)) return false;
      out.push_back(std::move(element));
      skip_space();
      if (!more()) return false;
      if (peek() == ']') {
        ++at_;
        return true;
      }
      if (peek() != ',') return false;
      ++at_;
    }
  }

  // The number's own characters, read by the library so its integer,
  // unsigned and floating forms come out exactly as its parser makes them.
  bool number(Json& out) {
    const std::size_t start = at_;
    const auto digits = [&] {
      std::size_t from = at_;
      while (more() && peek() >= '0' && peek() <= '9') ++at_;
      return at_ > from;
    };
    if (more() && peek() == '-') ++at_;
    // A leading zero ends the integer part: for 01 the cursor stops before the 1, where the caller
    // finds no separator and gives up.
    if (more() && peek() == '0') {
      ++at_;
    } else if (!digits()) {
      return false;
    }
    if (more() && peek() == '.') {
      ++at_;
      if (!digits()) return false;
    }
    if (more() && (peek() == 'e' || peek() == 'E')) {
      ++at_;
      if (more() && (peek() == '+' || peek() == '-')) ++at_;
      if (!digits()) return false;
    }
    // Exceptions are off, so text the library rejects comes back discarded and counts as a failure
    // here.
    out = Json::parse(text_.substr(start, at_ - start), nullptr, false);
    return !out.is_discarded();
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool code_unit(unsigned& unit) {
    // at_ never passes the end, so this subtraction cannot wrap.
    if (text_.size() - at_ < 4) return false;
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      int h = hex(text_[at_ + i]);
      if (h < 0) return false;
      unit = unit * 16 + static_cast<unsigned>(h);
    }
    at_ += 4;
    return true;
  }

  static void append_utf8(std::string& s, unsigned cp) {
    if (cp < 0x80) {
      s += static_cast<char>(cp);
    } else if (cp < 0x800) {
      // For U+00E9 the upper bits are 3 and the lower six 0x29, giving the bytes C3 A9.
      s += static_cast<char>(0xC0 | (cp >> 6));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      s += static_cast<char>(0xE0 | (cp >> 12));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (cp >> 18));
      s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  bool escape(std::string& s) {
    if (!more()) return false;
    char c = text_[at_++];
    switch (c) {
      case '"': s += '"'; return true;
      case '\\': s += '\\'; return true;
      case '/': s += '/'; return true;
      case 'b': s += '\b'; return true;
      case 'f': s += '\f'; return true;
      case 'n': s += '\n'; return true;
      case 'r': s += '\r'; return true;
      case 't': s += '\t'; return true;
      case 'u': break;
      default: return false;
    }
    unsigned unit = 0;
    if (!code_unit(unit)) return false;
    // A low surrogate may only follow a high one; alone it has no UTF-8 form.
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      unsigned low = 0;
      if (!literal("\\u") || !code_unit(low) || low < 0xDC00 || low > 0xDFFF) return false;
      // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(s, unit);
    return true;
  }

  bool string(std::string& s) {
    ++at_;
    for (;;) {
      // A run of plain characters is copied in one step.
      std::size_t run = at_;
      while (run < text_.size()) {
        auto byte = static_cast<unsigned char>(text_[run]);
        // A raw control character ends the run too and, being neither a quote nor a backslash,
        // makes the string fail below.
        if (byte == '"' || byte == '\\' || byte < 0x20) break;
        if (byte < 0x80) {
          ++run;
          continue;
        }
        std::size_t length = utf8_sequence_length(text_, run);
        if (length == 0) return false;
        run += length;
      }
      s.append(text_.data() + at_, run - at_);
      at_ = run;
      if (!more()) return false;
      char c = text_[at_++];
      if (c == '"') return true;
      if (c != '\\' || !escape(s)) return false;
    }
  }
};

}  // namespace

Json read_json_text(std::string_view text) {
  Json out;
  if (Reader(text).document(out)) return out;
  return Json::parse(text, nullptr, false);
}

}  // namespace tarnel
