/*
 * Checks a signed update package and puts the program inside it in the place of the installed one.
 * verify_and_install sets the order: read the public key, verify the signature over the package as
 * it was downloaded, unpack it into a new private folder, install the program from there and
 * remove the folder. Nothing is decompressed or written before the signature has matched. The
 * archive is unpacked relative to open folder descriptors, and the new program is written beside
 * the old one and renamed over it, so the target is replaced in one step.
 */
#include "core/facilities/update_package.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "core/facilities/update_program.h"
#include "core/fs/fd.h"

namespace tarnel::updater {
namespace {

constexpr std::string_view kWhitespace = " \t\r\n";
// The trailing space belongs to the prefix: what follows it is exactly the text that the second
// signature covers.
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kBlock = 512;
// Serves both as the step by which gunzip grows its output and as the copy buffer of
// install_program.
constexpr std::size_t kBuffer = std::size_t{256} * 1024;

using fs::Fd;

/// `size` bytes from `data`, as the text `fs::write_all` takes.
std::string_view bytes_at(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The result is a view into `text`, which must outlive it. Text of whitespace alone gives an empty
// view.
std::string_view trim(std::string_view text) {
  auto first = text.find_first_not_of(kWhitespace);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(kWhitespace);
  return text.substr(first, last - first + 1);
}

/// Strict base64 (the standard alphabet with padding): nothing when any
/// character is outside it.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  // Calling this again is harmless: libsodium returns 1 when it is already set up, and only a
  // negative value is a failure. verify_signature decodes before it calls any other libsodium
  // function, so the library is ready by then.
  if (sodium_init() < 0) return std::nullopt;
  // Room for every full group of four characters and one group more: 56 characters give 56 / 4 * 3
  // + 3 = 45 bytes, enough for the 42 they can hold.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  // No characters are named to be skipped and no end pointer is given, so a line break or any rest
  // after the padding makes the decoding fail. Callers trim first for that reason.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The views point into `text`, so the decoded file must stay alive while they are used. "a\r\nb\n"
// gives "a" and "b": a final line break adds no empty line, but a blank line in the middle is
// kept, so the fixed line numbers the callers use stay right.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

/// The text of a minisign file given as base64 of the whole file.
Result<std::string> decode_file(std::string_view base64_file, std::string_view what) {
  // Takes off the outer layer only. The key and signature lines inside the file are base64 again,
  // and the callers decode those.
  auto bytes = decode_base64(trim(base64_file));
  if (!bytes) return Error{std::string(what) + " is not valid base64"};
  return std::string(bytes->begin(), bytes->end());
}

// --- gzip and tar ------------------------------------------------------------

Result<std::vector<std::uint8_t>> gunzip(std::span<const std::uint8_t> package) {
  z_stream zs{};
  // zlib counts its input in uInt; a larger package would be cut short.
  if (package.size() >= std::size_t{std::numeric_limits<uInt>::max()}) return Error{"The update package is too large"};
  // 16 + MAX_WBITS: a gzip wrapper, not a raw or zlib stream.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return Error{"The update package could not be unpacked"};
  std::vector<std::uint8_t> out;
  zs.next_in = const_cast<Bytef*>(package.data());  // NOLINT(cppcoreguidelines-pro-type-const-cast): zlib's input is not written
  zs.avail_in = static_cast<uInt>(package.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    std::size_t used = out.size();
    // Each pass adds one buffer of room, lets inflate fill it and cuts off what was left unused.
    // The output pointer is set anew each time because the resize may move the vector.
    out.resize(used + kBuffer);
    zs.next_out = out.data() + used;
    zs.avail_out = static_cast<uInt>(kBuffer);
    rc = inflate(&zs, Z_NO_FLUSH);
    out.resize(out.size() - zs.avail_out);
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;
  }
  inflateEnd(&zs);
  // Only a stream that reached its end marker counts. A package cut short stops with Z_BUF_ERROR
  // and a corrupt one with Z_DATA_ERROR, and both end the loop and are refused here.
  if (rc != Z_STREAM_END) return Error{"The update package is not a complete gzip stream"};
  return out;
}

// Reads a number field of a tar header: spaces, octal digits, then nothing but spaces and NULs.
// "0000644" with a NUL gives 6 * 64 + 4 * 8 + 4 = 420. A field without digits or with any other
// byte, such as the binary form some archivers use for huge sizes, gives nothing.
std::optional<std::uint64_t> octal(const std::uint8_t* field, std::size_t size) {
  std::uint64_t value = 0;
  std::size_t i = 0;
  while (i < size && field[i] == ' ') ++i;
  bool digits = false;
  for (; i < size && field[i] >= '0' && field[i] <= '7'; ++i) {
    // Refuses before the multiplication by 8 could push high bits out of the 64.
    if (value >> 60U) return std::nullopt;
    value = value * 8 + (field[i] - '0');
    digits = true;
  }
  for (; i < size; ++i) {
    if (field[i] != ' ' && field[i] != 0) return std::nullopt;
  }
  if (!digits) return std::nullopt;
  return value;
}

std::string field_text(const std::uint8_t* field, std::size_t size) {
  // A name that fills its field has no NUL after it; the search then stops at the field's end and
  // the whole width is taken.
  const auto* end = std::find(field, field + size, 0);
  return {reinterpret_cast<const char*>(field), static_cast<std::size_t>(end - field)};  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
}

bool checksum_matches(const std::uint8_t* header) {
  auto stored = octal(header + 148, 8);
  if (!stored) return false;
  std::uint64_t sum = 0;
  // The checksum field's own eight bytes count as spaces, as the format demands, since the sum is
  // made before it is stored. They add 8 * 32 = 256 whatever they hold.
  for (std::size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : header[i];
  return sum == *stored;
}

/// The entry's path as relative segments ("./" segments dropped); nothing
/// when it is absolute, empty or climbs out with "..".
std::optional<std::vector<std::string>> safe_segments(const std::string& name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  std::vector<std::string> segments;
  std::size_t start = 0;
  // The bound includes the length itself, so a trailing slash yields one last empty segment, which
  // is dropped. "./bin//app" becomes "bin" and "app"; "./" becomes an empty list, which means the
  // root folder itself and is not a refusal. A ".." is refused anywhere, even in "a/../b".
  while (start <= name.size()) {
    auto end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    std::string segment = name.substr(start, end - start);
    if (segment == "..") return std::nullopt;
    if (!segment.empty() && segment != ".") segments.push_back(std::move(segment));
    start = end + 1;
  }
  return segments;
}

/// Opens (making when missing) the folder `segments` below `root`, one
/// segment at a time and never following a link.
Result<int> open_folder(int root, const std::vector<std::string>& segments, std::size_t count) {
  // Works on a duplicate, so `root` stays open for the next entry. With a count of 0 the duplicate
  // itself is returned; in each case the caller owns the descriptor.
  Fd dir(::dup(root));
  for (std::size_t i = 0; i < count; ++i) {
    // A folder left by an earlier entry is fine. Should the existing name be a file or a link, the
    // openat below refuses it through O_DIRECTORY and O_NOFOLLOW.
    if (::mkdirat(dir.get(), segments[i].c_str(), 0700) != 0 && errno != EEXIST) {
      return Error{"The update package could not be unpacked: " + std::string(std::strerror(errno))};
    }
    Fd next(::openat(dir.get(), segments[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return Error{"The update package could not be unpacked: " + std::string(std::strerror(errno))};
    dir.reset(next.release());
  }
  return dir.release();
}

// Walks the archive header by header and writes each entry as it comes, so an error midway leaves
// earlier entries on disk; unpack_package then removes the folder.
Status unpack_tar(const std::vector<std::uint8_t>& tar, int root) {
  std::size_t pos = 0;
  while (true) {
    if (pos + kBlock > tar.size()) return Error{"The update package ends inside an archive entry"};
    const std::uint8_t* header = tar.data() + pos;
    // One block of zeros ends the archive. It has to be tested before the checksum, because a
    // zeroed checksum field has no digits and would read as damage.
    if (std::all_of(header, header + kBlock, [](std::uint8_t b) { return b == 0; })) return ok_status();
    if (!checksum_matches(header)) return Error{"The update package has a damaged archive header"};
    std::string name = field_text(header, 100);
    // The NUL is part of the comparison: it marks the POSIX layout, where a long path is split
    // into prefix and name. The older GNU header has a space there and uses the prefix bytes for
    // other things.
    if (std::memcmp(header + 257, "ustar\0", 6) == 0) {
      std::string prefix = field_text(header + 345, 155);
      if (!prefix.empty()) name = prefix + "/" + name;
    }
    auto size = octal(header + 124, 12);
    auto mode = octal(header + 100, 8);
    char type = static_cast<char>(header[156]);
    if (!size || !mode) return Error{"The update package has a damaged archive header"};
    std::size_t data_at = pos + kBlock;
    // `data_at` is at most the archive's size after the check above, so the subtraction cannot
    // wrap, while adding a huge `size` to `data_at` could.
    if (*size > tar.size() - data_at) return Error{"The update package ends inside an archive entry"};
    auto segments = safe_segments(name);
    if (!segments) return Error{"The update package has an entry outside its folder: " + name};
    if (type == '5') {
      // An empty list is the "./" entry, the root that already exists. Other folders are made with
      // 0700, and the mode in their header is not applied.
      if (!segments->empty()) {
        auto dir = open_folder(root, *segments, segments->size());
        if (!dir) return Error{dir.error()};
        Fd owned(*dir);
      }
    } else if (type == '0' || type == '\0') {
      if (segments->empty()) return Error{"The update package has a file without a name"};
      auto dir = open_folder(root, *segments, segments->size() - 1);
      if (!dir) return Error{dir.error()};
      Fd parent(*dir);
      // Exclusive: a second entry with the same name refuses the package.
      Fd file(::openat(parent.get(), segments->back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       0600));
      if (file.get() < 0) return Error{"The update package could not be unpacked: " + name};
      if (int e = fs::write_all(file.get(), bytes_at(tar.data() + data_at, *size)); e != 0) {
        return Error{"The update package could not be unpacked: " + std::string(std::strerror(e))};
      }
      // Keeps the owner's read and write and drops set-id bits and write access for others: 0777
      // becomes 0755 and 0444 becomes 0644. Unlike the mode given to openat, this one is not cut
      // by the umask.
      if (::fchmod(file.get(), static_cast<mode_t>(*mode & 0755U) | 0600U) != 0) {
        return Error{"The update package could not be unpacked: " + name};
      }
    } else {
      // Links, devices, FIFOs and extension headers are never made.
      return Error{"The update package has an entry that is not a file or folder: " + name};
    }
    // Data is padded to whole blocks: 700 bytes take (700 + 511) / 512 = 2 blocks, so 1024, and an
    // empty file takes none. If the padding is missing, the check at the top of the loop catches
    // it.
    pos = data_at + (*size + kBlock - 1) / kBlock * kBlock;
  }
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view base64_file) {
  auto text = decode_file(base64_file, "The updater's public key");
  if (!text) return Error{text.error()};
  auto lines = lines_of(*text);
  // The first line is a free comment and is not looked at; the key is on the second.
  if (lines.size() < 2) return Error{"The updater's public key is not a minisign public key"};
  auto raw = decode_base64(trim(lines[1]));
  // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the Ed25519 key, which the
  // copies below take from offsets 2 and 10.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return Error{"The updater's public key is not a minisign public key"};
  }
  PublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

// The signature file has four lines: a comment that is not checked, the signature, the trusted
// comment, and a global signature over the two before it. Both signatures must match the same key.
Status verify_signature(std::span<const std::uint8_t> data, std::string_view signature_base64, const PublicKey& key) {
  auto text = decode_file(signature_base64, "The update's signature");
  if (!text) return Error{text.error()};
  auto lines = lines_of(*text);
  if (lines.size() < 4 || !lines[2].starts_with(kTrustedPrefix)) {
    return Error{"The update's signature is not a minisign signature"};
  }
  auto sig = decode_base64(trim(lines[1]));
  auto global = decode_base64(trim(lines[3]));
  if (!sig || !global) return Error{"The update's signature is not valid base64"};
  // 74 is 2 bytes of algorithm, 8 of key id and 64 of signature.
  if (sig->size() != 74 || global->size() != crypto_sign_BYTES) {
    return Error{"The update's signature is not a minisign signature"};
  }
  // "ED" signs the 64-byte BLAKE2b hash of the package, "Ed" the package bytes themselves; the
  // verification below has to follow the same choice.
  bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  if (!prehashed && !((*sig)[0] == 'E' && (*sig)[1] == 'd')) {
    return Error{"The update's signature uses an unknown algorithm"};
  }
  // The id only picks out a wrong key early, with a clearer message. It proves nothing by itself;
  // the signature check does.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), sig->begin() + 2)) {
    return Error{"The update was signed with another key"};
  }
  const std::uint8_t* signature = sig->data() + 10;
  int verified = -1;
  if (prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(signature, hash.data(), hash.size(), key.key.data());
  } else {
    verified = crypto_sign_verify_detached(signature, data.data(), data.size(), key.key.data());
  }
  if (verified != 0) return Error{"The update's signature does not match the package"};
  // The trusted comment is signed together with the signature.
  std::string_view comment = lines[2].substr(kTrustedPrefix.size());
  // The signed message is the 64 signature bytes followed by the comment without its prefix. The
  // comment is not trimmed, as a single changed byte would break the match.
  std::vector<std::uint8_t> signed_comment(signature, signature + crypto_sign_BYTES);
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key.key.data()) != 0) {
    return Error{"The update's trusted comment does not match its signature"};
  }
  return ok_status();
}

Result<std::string> unpack_package(std::span<const std::uint8_t> package, const std::string& parent) {
  // Decompressed before the folder is made, so a damaged gzip stream leaves nothing on disk.
  auto tar = gunzip(package);
  if (!tar) return Error{tar.error()};
  std::string folder = parent + "/tarnel-update-XXXXXX";
  // mkdtemp makes the folder with mode 0700.
  if (::mkdtemp(folder.data()) == nullptr) {
    return Error{"Could not make a folder for the update: " + std::string(std::strerror(errno))};
  }
  Fd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  Status unpacked = root.get() < 0 ? Status(Error{"Could not open the folder for the update"}) : unpack_tar(*tar, root.get());
  if (!unpacked) {
    // On failure the folder is removed here; on success it passes to the caller, who has to call
    // remove_unpacked.
    remove_unpacked(folder);
    return Error{unpacked.error()};
  }
  return folder;
}

// Copies instead of moving the file, since the unpack folder may be on another file system, where
// rename fails. The temporary copy lies in the target's own folder, so the last step is a plain
// rename within it.
Status install_program(const std::string& source, const std::string& target) {
  std::filesystem::path target_path(target);
  std::string dir = target_path.parent_path().string();
  // A target given as a bare name, such as "app", has no parent path; the copy then becomes
  // "./.app.update-" and six random characters.
  if (dir.empty()) dir = ".";
  std::string temp = dir + "/." + target_path.filename().string() + ".update-XXXXXX";
  Fd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (in.get() < 0) return Error{std::string(kMoveFailed)};
  Fd out(::mkostemp(temp.data(), O_CLOEXEC));
  if (out.get() < 0) return Error{std::string(kMoveFailed)};
  // For use only after mkostemp has written the real name into `temp`; the returns before that
  // have no file to remove.
  auto fail = [&temp]() -> Status {
    ::unlink(temp.c_str());
    return Error{std::string(kMoveFailed)};
  };
  std::vector<std::uint8_t> buffer(kBuffer);
  while (true) {
    ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail();
    if (n == 0) break;
    if (fs::write_all(out.get(), bytes_at(buffer.data(), static_cast<std::size_t>(n))) != 0) return fail();
  }
  // mkostemp creates the file with 0600, so the program needs its mode set. The sync comes before
  // the rename, or a crash could leave the target's name on a file whose data never reached the
  // disk.
  if (::fchmod(out.get(), 0755) != 0 || ::fsync(out.get()) != 0) return fail();
  // The bytes that are about to be renamed into place are the ones checked.
  if (auto runnable = check_executable(out.get()); !runnable) {
    ::unlink(temp.c_str());
    return Error{std::string(kNotRunnableHere) + runnable.error()};
  }
  if (out.close() != 0) return fail();
  // Has to run before the rename, while `target` still names the old program.
  if (!keep_previous_program(target)) return fail();
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail();
  // The rename itself reaches the disk with the folder's entry.
  Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The result is not checked: the new program is already in place, and reporting a failure now
  // would be wrong.
  if (folder.get() >= 0) ::fsync(folder.get());
  return ok_status();
}

Status verify_and_install(std::span<const std::uint8_t> package, std::string_view signature_base64,
                          std::string_view pubkey_base64, const std::string& target, const std::string& temp_parent) {
  auto key = parse_public_key(pubkey_base64);
  if (!key) return Error{key.error()};
  if (auto verified = verify_signature(package, signature_base64, *key); !verified) return verified;
  auto folder = unpack_package(package, temp_parent);
  if (!folder) return Error{folder.error()};
  // The program must lie at the top of the archive under the target's own file name: for
  // "/opt/tool/app" that is "app" in the unpacked folder.
  std::string name = std::filesystem::path(target).filename().string();
  std::string program = *folder + "/" + name;
  struct stat st {};
  // lstat looks at the entry itself, so a link or a folder by that name is not accepted as the
  // program.
  Status installed = (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                         ? Status(Error{"The update package does not hold the program " + name})
                         : install_program(program, target);
  // Runs whether or not the install worked; install_program has made its own copy by then.
  remove_unpacked(*folder);
  return installed;
}

// Errors are dropped, so a failed clean-up does not change the result of the update. Links inside
// the folder are removed, not followed.
void remove_unpacked(const std::string& folder) {
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

}  // namespace tarnel::updater
