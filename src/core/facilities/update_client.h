// The updater's two requests on libsoup 3: the feed and the package. Both
// are blocking and meant for a worker thread; each call makes its own
// session, so calls on different threads share nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/facilities/update_feed.h"

namespace tarnel::updater {

/// The most a feed body or a package may hold; a longer answer is an error.
inline constexpr std::size_t kMaxFeedBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxPackageBytes = std::size_t{512} << 20;

/// Fetches a feed endpoint ("Accept: application/json") with the user agent
/// naming the updater and `version`. Only http and https URLs; a body over
/// `limit` bytes is "The update feed is too large".
Result<FeedAnswer> fetch_feed(const std::string& url, const std::string& version, std::size_t limit = kMaxFeedBytes);

/// What a download reports while it runs: the announced length (nothing
/// when unknown) once, then the size of every piece received.
struct DownloadProgress {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::size_t chunk_length)> chunk;
};

/// Downloads the package ("Accept: application/octet-stream") into memory.
/// A failure status is an error, and so is a package over `limit` bytes,
/// announced or received ("The update package is too large").
Result<std::vector<std::uint8_t>> download_package(const std::string& url, const std::string& version,
                                                   const DownloadProgress& progress,
                                                   std::size_t limit = kMaxPackageBytes);

}  // namespace tarnel::updater
