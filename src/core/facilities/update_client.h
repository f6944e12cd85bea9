// The updater's two requests on libsoup 3: the feed and the package. Both
// are blocking and meant for a worker thread; each call makes its own
// session, so calls on different threads share nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/facilities/update_feed.h"

namespace tarnel::updater {

/// Fetches a feed endpoint ("Accept: application/json") with the user agent
/// naming the updater and `version`. Only http and https URLs.
Result<FeedAnswer> fetch_feed(const std::string& url, const std::string& version);

/// What a download reports while it runs: the announced length (nothing
/// when unknown) once, then the size of every piece received.
struct DownloadProgress {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::size_t chunk_length)> chunk;
};

/// Downloads the package ("Accept: application/octet-stream") into memory.
/// A failure status is an error.
Result<std::vector<std::uint8_t>> download_package(const std::string& url, const std::string& version,
                                                   const DownloadProgress& progress);

}  // namespace tarnel::updater
