/*
 * Decides from a list of endpoints whether there is a newer release for this program and where its
 * package lies. check_feed drives the rest: it expands each endpoint, calls the fetch function it
 * was given, and hands the body to parse_feed and the parsed document to offer_for. An endpoint
 * that fails or sends a bad document only moves the search on, while the first valid document
 * settles the result. The functions keep no state between calls.
 */
#include "core/facilities/update_feed.h"

#include <glib.h>

#include "core/base/json.h"
#include "core/context/semver.h"

namespace tarnel::updater {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so a value that contains `from` is not replaced
  // again: "a" to "aa" turns "aba" into "aabaa" and ends. `from` must not be empty, as an empty
  // text matches at every position and the loop would not finish.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::string quoted_list(const std::vector<std::string>& keys) {
  std::string out = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) out += (i != 0 ? ", \"" : "\"") + keys[i] + "\"";
  return out + "]";
}

Result<std::optional<std::string>> optional_text(const Json& doc, const char* key) {
  auto it = doc.find(key);
  // A missing key and an explicit null both count as "not given", which is a success with an empty
  // value; only a value of another type is an error.
  if (it == doc.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return Error{std::string("the `") + key + "` field of the updater response is not text"};
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

std::vector<std::string> target_keys(const FeedTarget& target) {
  std::string plain = target.os + "-" + target.arch;
  if (target.kind.empty()) return {plain};
  // The more specific key comes first, because offer_for takes the first one it finds:
  // "linux-x86_64-deb" before "linux-x86_64" for the kind "deb".
  return {plain + "-" + target.kind, plain};
}

std::string expand_endpoint(std::string_view url, std::string_view current_version, const FeedTarget& target) {
  std::string out(url);
  const std::pair<std::string_view, std::string_view> names[] = {
      {"current_version", current_version}, {"target", target.os}, {"arch", target.arch}, {"bundle_type", target.kind}};
  for (auto [name, value] : names) {
    replace_all(out, "{{" + std::string(name) + "}}", value);
    // The search is case-sensitive, so the upper and lower case forms of the encoded braces each
    // need a pass.
    replace_all(out, "%7B%7B" + std::string(name) + "%7D%7D", value);
    replace_all(out, "%7b%7b" + std::string(name) + "%7d%7d", value);
  }
  return out;
}

Result<FeedDocument> parse_feed(std::string_view body) {
  // With exceptions off, a body that is not JSON gives a discarded value, which is not an object
  // and so fails the next check.
  Json doc = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return Error{"the updater response is not a JSON object"};
  auto version_field = doc.find("version");
  if (version_field == doc.end() || !version_field->is_string()) {
    return Error{"the `version` field was not set on the updater response"};
  }
  FeedDocument feed;
  feed.version = version_field->get<std::string>();
  // Checked here so that an unreadable version makes the document invalid and check_feed tries the
  // next endpoint; offer_for alone would take it for "no update".
  if (!SemVer::parse(feed.version)) return Error{"the updater response's version is not a semantic version: " + feed.version};
  for (auto [key, field] : {std::pair{"notes", &feed.notes}, std::pair{"pub_date", &feed.date},
                            std::pair{"url", &feed.url}, std::pair{"signature", &feed.signature}}) {
    auto text = optional_text(doc, key);
    if (!text) return Error{text.error()};
    *field = std::move(*text);
  }
  if (feed.date) {
    // Parsed only as a check; the offer carries the date as the feed wrote it. With no default
    // time zone given, a date-time that names none is refused.
    GDateTime* parsed = g_date_time_new_from_iso8601(feed.date->c_str(), nullptr);
    if (parsed == nullptr) return Error{"the `pub_date` of the updater response is not an RFC 3339 date-time"};
    g_date_time_unref(parsed);
  }
  if (auto platforms = doc.find("platforms"); platforms != doc.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return Error{"the `platforms` field of the updater response is not an object"};
    feed.platforms = std::move(*platforms);
  }
  return feed;
}

Result<std::optional<UpdateOffer>> offer_for(const FeedDocument& feed, std::string_view current_version,
                                             const FeedTarget& target) {
  auto current = SemVer::parse(current_version);
  if (!current) return Error{"the running version is not a semantic version: " + std::string(current_version)};
  auto offered = SemVer::parse(feed.version);
  if (!offered || !(*offered > *current)) return std::optional<UpdateOffer>();

  UpdateOffer offer{feed.version, std::string(current_version), feed.notes, feed.date, {}, {}};
  if (feed.platforms.is_object()) {
    auto keys = target_keys(target);
    for (const auto& key : keys) {
      // The first key present decides. If its entry is incomplete the result is an error, not a
      // fall back to the plainer key, and the top-level `url` is not used once `platforms` is an
      // object, even an empty one.
      auto entry = feed.platforms.find(key);
      if (entry == feed.platforms.end()) continue;
      if (!entry->is_object() || !entry->contains("url") || !(*entry)["url"].is_string() ||
          !entry->contains("signature") || !(*entry)["signature"].is_string()) {
        return Error{"the `" + key + "` entry of the updater response needs a `url` and a `signature`"};
      }
      offer.url = (*entry)["url"].get<std::string>();
      offer.signature = (*entry)["signature"].get<std::string>();
      return std::optional<UpdateOffer>(std::move(offer));
    }
    return Error{"None of the fallback platforms " + quoted_list(keys) +
                 " were found in the response `platforms` object"};
  }
  if (!feed.url) return Error{"the `url` field was not set on the updater response"};
  if (!feed.signature) return Error{"the `signature` field was not set on the updater response"};
  offer.url = *feed.url;
  offer.signature = *feed.signature;
  return std::optional<UpdateOffer>(std::move(offer));
}

Result<std::optional<UpdateOffer>> check_feed(const std::vector<std::string>& endpoints,
                                              std::string_view current_version, const FeedTarget& target,
                                              const FeedFetch& fetch, const std::function<void(std::string)>& log) {
  // Holds the latest network or parse error. Failure statuses leave it alone, so an unreachable
  // endpoint followed by a 500 reports the network error; with statuses only, or no endpoints, the
  // general message is used.
  std::optional<std::string> last_error;
  for (const auto& endpoint : endpoints) {
    std::string url = expand_endpoint(endpoint, current_version, target);
    auto answer = fetch(url);
    if (!answer) {
      log("update endpoint " + url + " could not be reached: " + answer.error());
      last_error = answer.error();
      continue;
    }
    if (answer->status == 204) return std::optional<UpdateOffer>();
    if (answer->status < 200 || answer->status > 299) {
      log("update endpoint " + url + " answered with status " + std::to_string(answer->status));
      continue;
    }
    auto feed = parse_feed(answer->body);
    // An error from offer_for, such as a missing platform, is returned too and does not lead to
    // the next endpoint.
    if (feed) return offer_for(*feed, current_version, target);
    log("update endpoint " + url + " sent no valid release JSON: " + feed.error());
    last_error = feed.error();
  }
  return Error{last_error.value_or(std::string(kNoValidRelease))};
}

}  // namespace tarnel::updater
