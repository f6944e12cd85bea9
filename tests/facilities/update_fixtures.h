// Update packages made by the tests: minisign key and signature files
// written with libsodium, and tar.gz archives built entry by entry, so that
// a test can make exactly the package (or the broken one) it needs.
#pragma once

#include <sodium.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tarnel::testing {

inline std::string base64(const std::uint8_t* data, std::size_t size) {
  // The length counts a terminating NUL: three bytes of data give 5 here and 4 characters after
  // the resize.
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}
inline std::string base64(const std::string& text) {
  return base64(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// The id is random and not derived from the key pair, so a test can copy it onto another key to
// imitate this one.
struct MinisignKey {
  std::array<std::uint8_t, 8> id{};
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};

  static MinisignKey generate() {
    // sodium_init returns 1 when it has already run, so only a negative value is a failure and
    // generate() can be called again and again.
    if (sodium_init() < 0) std::abort();
    MinisignKey key;
    randombytes_buf(key.id.data(), key.id.size());
    crypto_sign_keypair(key.pk.data(), key.sk.data());
    return key;
  }

  /// The base64 text of the public-key file, as the build setting holds it.
  [[nodiscard]] std::string public_file() const {
    // The raw key is 42 bytes: two letters, the id of 8 and the key of 32. The letters stay "Ed"
    // even when a signature is made with "ED".
    std::vector<std::uint8_t> raw{'E', 'd'};
    raw.insert(raw.end(), id.begin(), id.end());
    raw.insert(raw.end(), pk.begin(), pk.end());
    // The key is encoded once as a line of the file, and the whole file is then encoded again.
    return base64("untrusted comment: minisign public key\n" + base64(raw.data(), raw.size()) + "\n");
  }

  /// The base64 text of a signature file over `data`; "ED" signs the
  /// BLAKE2b-512 hash of the data.
  [[nodiscard]] std::string sign(const std::string& data, const char* algorithm = "Ed",
                                 const std::string& trusted = "timestamp:1766000000\tfile:tarnel.tar.gz") const {
    std::vector<std::uint8_t> message(data.begin(), data.end());
    // Only the second letter decides. With 'd' the data itself is signed, with 'D' the message is
    // replaced by its 64-byte hash first.
    if (algorithm[1] == 'D') {
      message.assign(crypto_generichash_BYTES_MAX, 0);
      crypto_generichash(message.data(), message.size(), reinterpret_cast<const std::uint8_t*>(data.data()),
                         data.size(), nullptr, 0);
    }
    std::array<std::uint8_t, crypto_sign_BYTES> sig{};
    crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), sk.data());
    // The signature line holds 74 bytes: two letters, the id of 8 and the signature of 64. The id
    // lets a reader tell a wrong key from a wrong signature.
    std::vector<std::uint8_t> line{static_cast<std::uint8_t>(algorithm[0]), static_cast<std::uint8_t>(algorithm[1])};
    line.insert(line.end(), id.begin(), id.end());
    line.insert(line.end(), sig.begin(), sig.end());
    // The second signature covers the first one followed by the trusted comment. Changing the
    // comment therefore breaks this signature while the one over the data still holds.
    std::vector<std::uint8_t> global_message(sig.begin(), sig.end());
    global_message.insert(global_message.end(), trusted.begin(), trusted.end());
    std::array<std::uint8_t, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr, global_message.data(), global_message.size(), sk.data());
    return base64("untrusted comment: signature from minisign secret key\n" + base64(line.data(), line.size()) +
                  "\ntrusted comment: " + trusted + "\n" + base64(global.data(), global.size()) + "\n");
  }
};

/// A tar archive built entry by entry (ustar headers).
class TarBuilder {
 public:
  TarBuilder& entry(const std::string& name, char type, const std::string& data = {}, unsigned mode = 0755,
                    const std::string& link = {}) {
    // Starts as zeros, so fields left alone and the ends of short names are already NUL. A name or
    // link longer than 100 characters is cut.
    std::array<char, 512> h{};
    name.copy(h.data(), 100);
    std::snprintf(h.data() + 100, 8, "%07o", mode);
    std::snprintf(h.data() + 108, 8, "%07o", 0);
    std::snprintf(h.data() + 116, 8, "%07o", 0);
    // Numbers are octal text. 5000 bytes of data give "00000011610", eleven digits and the NUL
    // that snprintf adds.
    std::snprintf(h.data() + 124, 12, "%011lo", static_cast<unsigned long>(data.size()));
    std::snprintf(h.data() + 136, 12, "%011o", 0);
    h[156] = type;
    link.copy(h.data() + 157, 100);
    if (old_gnu_) {
      // Old GNU tar: "ustar  \0", and times where ustar keeps its prefix.
      std::string("ustar  ").copy(h.data() + 257, 8);
      std::snprintf(h.data() + 345, 12, "%011o", 01234567);
    } else {
      // Only five letters are copied; the NUL that belongs after them is already there.
      std::string("ustar").copy(h.data() + 257, 6);
      h[263] = '0';
      h[264] = '0';
    }
    // The checksum is taken with its own field full of spaces, so this has to come after all other
    // fields are set. Six digits and a NUL then replace the first seven spaces.
    std::fill(h.begin() + 148, h.begin() + 156, ' ');
    unsigned sum = 0;
    // The bytes are summed as unsigned; a plain char may be negative and would change the sum for
    // names outside ASCII.
    for (char c : h) sum += static_cast<unsigned char>(c);
    std::snprintf(h.data() + 148, 8, "%06o", sum);
    bytes_.append(h.data(), h.size());
    bytes_ += data;
    // Fills the data up to whole blocks: 5000 bytes need 120 more to reach 5120. The outer modulo
    // keeps empty data and exact multiples from getting an extra block.
    bytes_.append((512 - data.size() % 512) % 512, '\0');
    return *this;
  }
  TarBuilder& file(const std::string& name, const std::string& data, unsigned mode = 0755) {
    return entry(name, '0', data, mode);
  }
  TarBuilder& folder(const std::string& name) { return entry(name, '5', {}, 0755); }
  /// Later entries get old GNU headers.
  TarBuilder& old_gnu() {
    old_gnu_ = true;
    return *this;
  }

  // Two zero blocks end an archive. They are added to a copy, so more entries can still follow in
  // the builder.
  [[nodiscard]] std::string tar() const { return bytes_ + std::string(1024, '\0'); }
  [[nodiscard]] std::string gz() const { return gzip(tar()); }

  static std::string gzip(const std::string& data) {
    z_stream zs{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer in place of its own
    // format.
    deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives room for the worst case, so one deflate call with Z_FINISH completes the
    // stream and the unused rest is cut off.
    std::string out(deflateBound(&zs, data.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
  }

 private:
  std::string bytes_;
  bool old_gnu_ = false;
};

}  // namespace tarnel::testing
