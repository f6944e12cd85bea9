/*
 * Finds embedded files through a two-level hash and unpacks them. Hashing a key with seed 0 picks
 * a bucket, the seed stored there hashes the key again to pick a slot, and the slot gives the
 * index of the entry whose bytes are cut from the blob and decompressed. The table data is only
 * read, through a pointer, so it must outlive the table.
 */
#include "core/schemes/asset_table.h"

#include <brotli/decode.h>

#include <memory>

namespace tarnel {

std::uint32_t asset_key_hash(std::string_view key, std::uint32_t seed) {
  std::uint32_t h = 2166136261U ^ seed;
  for (unsigned char c : key) {
    h ^= c;
    h *= 16777619U;
  }
  // These steps fold the high bits into the low ones, on which the modulo in find depends.
  h ^= h >> 16;
  h *= 0x85EBCA6BU;
  h ^= h >> 13;
  h *= 0xC2B2AE35U;
  h ^= h >> 16;
  return h;
}

std::optional<std::vector<std::uint8_t>> brotli_decompress(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  constexpr std::size_t kStep = 4096;
  std::vector<std::uint8_t> out;
  out.reserve(size);
  std::size_t consumed = 0;
  std::uint8_t buffer[kStep];
  while (true) {
    std::size_t in_chunk = std::min(kStep, size - consumed);
    const std::uint8_t* next_in = data + consumed;
    std::size_t avail_in = in_chunk;
    std::uint8_t* next_out = buffer;
    std::size_t avail_out = kStep;
    auto rc = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Input the decoder did not take is offered again on the next pass.
    consumed += in_chunk - avail_in;
    out.insert(out.end(), buffer, buffer + (kStep - avail_out));
    if (rc == BROTLI_DECODER_RESULT_SUCCESS) {
      // Trailing bytes after the stream mean the entry is not what was stored.
      if (consumed != size) return std::nullopt;
      return out;
    }
    if (rc == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
    // The stream is cut short; without this exit the loop would never end. Empty input leaves here
    // too.
    if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && consumed == size) return std::nullopt;
  }
}

const AssetEntry* AssetTable::find(std::string_view key) const {
  const auto& d = *data_;
  if (d.seeds.empty() || d.slots.empty()) return nullptr;
  std::uint32_t seed = d.seeds[asset_key_hash(key, 0) % d.seeds.size()];
  std::int32_t index = d.slots[asset_key_hash(key, seed) % d.slots.size()];
  if (index < 0) return nullptr;
  const auto& entry = d.entries[static_cast<std::size_t>(index)];
  // A key that was never stored can still land on an occupied slot, so the full comparison
  // decides.
  return entry.key == key ? &entry : nullptr;
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (entry == nullptr || entry->offset + entry->length > data_->blob_size) return std::nullopt;
  return brotli_decompress(data_->blob + entry->offset, entry->length);
}

std::vector<std::string> AssetTable::script_hashes_for(std::string_view key) const {
  std::vector<std::string> out = data_->script_hashes;
  // An unknown key still gets the hashes shared by all pages.
  if (const AssetEntry* entry = find(key)) out.insert(out.end(), entry->page_hashes.begin(), entry->page_hashes.end());
  return out;
}

}  // namespace tarnel
