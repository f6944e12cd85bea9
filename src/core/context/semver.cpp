/*
 * Parses, prints and orders semantic versions. Parsing cuts the text from the right, first the
 * build metadata and then the pre-release, and what remains must be three numbers. The comparison
 * relies on a rule that parsing enforces: numeric pre-release identifiers have no leading zeros.
 */
#include "core/context/semver.h"

#include <algorithm>
#include <charconv>

namespace tarnel {
namespace {

bool is_numeric(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// "0" is accepted, "01" is not. A number beyond 64 bits is refused, not wrapped:
// 18446744073709551615 is the largest that parses.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  // Leading zeros are not allowed in numeric parts.
  if (!is_numeric(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Empty parts are kept, so "1..2" gives "1", "" and "2", and the callers can refuse them. The
// parts are views into `s` and must not outlive its text.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t pos = s.find(sep, start);
    parts.push_back(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return parts;
}

// With `numeric_rule`, "01" is refused but "0a" passes, as it is not a number. Build metadata is
// checked without the rule, so "+01" is valid.
bool valid_identifiers(const std::vector<std::string_view>& ids, bool numeric_rule) {
  return std::ranges::all_of(ids, [numeric_rule](std::string_view id) {
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_identifier_char)) return false;
    return !(numeric_rule && is_numeric(id) && id.size() > 1 && id[0] == '0');
  });
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
  SemVer v;
  // The build part goes first because it may contain a dash: "1.0.0+a-b" has no pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    auto build = text.substr(plus + 1);
    if (!valid_identifiers(split(build, '.'), false)) return std::nullopt;
    v.build = std::string(build);
    text = text.substr(0, plus);
  }
  // The first dash starts the pre-release and later ones belong to its identifiers: "1.0.0-a-b"
  // has the single identifier "a-b".
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    auto ids = split(text.substr(dash + 1), '.');
    if (!valid_identifiers(ids, true)) return std::nullopt;
    for (auto id : ids) v.pre.emplace_back(id);
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = parse_number(core[0]);
  auto minor = parse_number(core[1]);
  auto patch = parse_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::string SemVer::to_string() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (std::size_t i = 0; i < pre.size(); ++i) out += (i == 0 ? "-" : ".") + pre[i];
  if (!build.empty()) out += "+" + build;
  return out;
}

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; std::is_neq(c)) return c;
  if (auto c = a.minor <=> b.minor; std::is_neq(c)) return c;
  if (auto c = a.patch <=> b.patch; std::is_neq(c)) return c;
  // False orders before true, so the side with an empty list is the greater; two empty lists are
  // equal.
  if (a.pre.empty() || b.pre.empty()) {
    // A release outranks any of its pre-releases.
    return a.pre.empty() <=> b.pre.empty();
  }
  for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
    const auto& x = a.pre[i];
    const auto& y = b.pre[i];
    bool xn = is_numeric(x);
    bool yn = is_numeric(y);
    if (xn && yn) {
      // Without leading zeros the longer number is the larger, so "9" sorts before "10". Comparing
      // digits as text also works for identifiers too big for 64 bits.
      if (auto c = x.size() <=> y.size(); std::is_neq(c)) return c;
      if (auto c = x <=> y; std::is_neq(c)) return c;
    } else if (xn != yn) {
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; std::is_neq(c)) {
      return c;
    }
  }
  // All shared identifiers are equal, so the longer list ranks higher: "alpha" sorts before
  // "alpha.1".
  return a.pre.size() <=> b.pre.size();
}

}  // namespace tarnel
