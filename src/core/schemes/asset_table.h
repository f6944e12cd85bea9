// The embedded web application: Brotli-compressed files keyed by their path
// ("/index.html", "/assets/…"), found with one probe of a perfect hash, and
// the scripts the shell injects into every page with their policy hashes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel {

struct AssetEntry {
  std::string key;
  std::size_t offset = 0;  ///< into the blob
  std::size_t length = 0;  ///< compressed length
  std::vector<std::string> page_hashes;  ///< inline-script hashes of an HTML entry
};

struct InjectedScript {
  std::string name;
  std::string source;
};

/// What the build generates for a folder of built files.
struct AssetTableData {
  const unsigned char* blob = nullptr;
  std::size_t blob_size = 0;
  std::vector<AssetEntry> entries;
  std::vector<std::uint32_t> seeds;  ///< one displacement seed per bucket
  std::vector<std::int32_t> slots;   ///< entry index per slot, -1 when empty
  std::vector<std::string> script_hashes;
  std::vector<InjectedScript> scripts;
};

/// The hash both the build and the lookup use.
std::uint32_t asset_key_hash(std::string_view key, std::uint32_t seed);

/// Decompresses one Brotli stream; nothing when the stream is corrupt.
std::optional<std::vector<std::uint8_t>> brotli_decompress(const std::uint8_t* data, std::size_t size);

class AssetTable {
 public:
  explicit AssetTable(const AssetTableData& data) : data_(&data) {}

  /// The entry stored under `key`, compared exactly.
  [[nodiscard]] const AssetEntry* find(std::string_view key) const;

  /// The decompressed bytes of `key`; nothing when absent or corrupt.
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

  /// The injected scripts' hashes followed by the page hashes of `key`.
  [[nodiscard]] std::vector<std::string> script_hashes_for(std::string_view key) const;

  [[nodiscard]] const std::vector<InjectedScript>& injected_scripts() const { return data_->scripts; }
  [[nodiscard]] std::size_t size() const { return data_->entries.size(); }
  [[nodiscard]] const std::vector<AssetEntry>& entries() const { return data_->entries; }

 private:
  const AssetTableData* data_;
};

namespace generated {
/// The application's own table, built from dist/.
const AssetTableData& app_assets();
}  // namespace generated

}  // namespace tarnel
