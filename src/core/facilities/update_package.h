// Update packages: the minisign signature check, the tar.gz unpacking and
// the replacement of the installed program. Nothing here touches the
// network; the package arrives as bytes already in memory, and the same
// bytes are verified and then unpacked, so nothing can change between the
// two (the package is never written out and read back by path).
//
// A package is a gzip-compressed tar archive holding the new program under
// the installed program's file name, at its top level ("tarnel" or
// "./tarnel"); it may hold other regular files and folders, which are not
// installed. Any other kind of entry, or a name that is absolute or has a
// ".." segment, refuses the whole package.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace tarnel::updater {

/// The failure text of a replacement that could not be made; the installed
/// program is then as it was.
inline constexpr std::string_view kMoveFailed = "Failed to move the new app into place";
/// The start of the failure text of a package whose program this machine
/// cannot run; the reason follows.
inline constexpr std::string_view kNotRunnableHere = "The update's program cannot run on this computer: ";

/// A minisign public key: its 8-byte key id and its Ed25519 key.
struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

/// Reads a public key from the base64 text of a minisign public-key file
/// (comment line, then the base64 key line).
Result<PublicKey> parse_public_key(std::string_view base64_file);

/// Checks `signature_base64` (the base64 text of a minisign signature file)
/// over `data` with `key`: the key id, the signature ("Ed" over the bytes,
/// "ED" over their BLAKE2b-512 hash) and the global signature over the
/// signature and the trusted comment. Ok only when all three hold.
Status verify_signature(std::span<const std::uint8_t> data, std::string_view signature_base64, const PublicKey& key);

/// Unpacks the gzip-compressed tar archive `package` into a new private
/// (0700) folder made under `parent`, and gives that folder's path. Only
/// regular files and folders are made; anything else refuses the package
/// and the folder is removed again.
Result<std::string> unpack_package(std::span<const std::uint8_t> package, const std::string& parent);

/// Replaces the program at `target` by `source` (a file of an unpacked
/// package): a temporary sibling of `target` is written, given mode 0755
/// and flushed to disk; only when it is an executable of this machine
/// (check_executable) is the program it replaces kept as the previous copy
/// (keep_previous_program) and the sibling renamed over `target`. A sibling
/// that is no such executable fails with kNotRunnableHere and the reason;
/// any other failing step with kMoveFailed. Either way the sibling is
/// removed and `target` untouched.
Status install_program(const std::string& source, const std::string& target);

/// The whole install from downloaded bytes: verify with `pubkey_base64`,
/// unpack under `temp_parent`, install the program named like `target`
/// over it, and remove the unpacked folder. Nothing is unpacked when the
/// signature does not hold.
Status verify_and_install(std::span<const std::uint8_t> package, std::string_view signature_base64,
                          std::string_view pubkey_base64, const std::string& target, const std::string& temp_parent);

/// Removes a folder made by unpack_package with everything in it.
void remove_unpacked(const std::string& folder);

}  // namespace tarnel::updater
