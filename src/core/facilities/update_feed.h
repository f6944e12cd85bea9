// The update feed: which endpoint to ask, what its document must hold, and
// whether it offers an update for this program. The network is passed in
// as a fetch function (update_client.h gives the libsoup one), so the rules
// here run without a server.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"

namespace tarnel::updater {

/// Shown when every endpoint answered with a failure status.
inline constexpr std::string_view kNoValidRelease = "Could not fetch a valid release JSON from the remote";

/// The running program as the feed's keys name it: "linux", "x86_64", and
/// the package kind the build marked (empty when unmarked).
struct FeedTarget {
  std::string os;
  std::string arch;
  std::string kind;
};

/// The update a feed offers this program.
struct UpdateOffer {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  std::optional<std::string> date;  ///< RFC 3339
  std::string url;
  std::string signature;
};

/// One answer of an endpoint: its status and body, or a network error.
struct FeedAnswer {
  unsigned status = 0;
  std::string body;
};
using FeedFetch = std::function<Result<FeedAnswer>(const std::string& url)>;

/// The target keys looked for in `platforms`, in order.
std::vector<std::string> target_keys(const FeedTarget& target);

/// Replaces the placeholders ({{current_version}}, {{target}}, {{arch}},
/// {{bundle_type}}, also percent-encoded) in an endpoint URL.
std::string expand_endpoint(std::string_view url, std::string_view current_version, const FeedTarget& target);

/// A feed document as it parsed.
struct FeedDocument {  // NOLINT(bugprone-exception-escape): moving the JSON value does not throw
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::optional<std::string> url;
  std::optional<std::string> signature;
  Json platforms;  ///< an object, or null when absent
};

/// Parses a feed document; fails when it is not a JSON object with a
/// semantic `version` and fields of the documented types.
Result<FeedDocument> parse_feed(std::string_view body);

/// Nothing when the feed's version is not greater than the running one;
/// else the offer with this target's package (`platforms` by the keys of
/// target_keys, else the top-level `url` and `signature`), or an error
/// naming what is missing.
Result<std::optional<UpdateOffer>> offer_for(const FeedDocument& feed, std::string_view current_version,
                                             const FeedTarget& target);

/// Asks each endpoint in turn until one answers with a document (204: no
/// update at once). Failures on the way go to `log`.
Result<std::optional<UpdateOffer>> check_feed(const std::vector<std::string>& endpoints,
                                              std::string_view current_version, const FeedTarget& target,
                                              const FeedFetch& fetch, const std::function<void(std::string)>& log);

}  // namespace tarnel::updater
