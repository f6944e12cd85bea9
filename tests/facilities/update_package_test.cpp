/*
 * Builds signed update packages in memory, installs them into temporary folders and checks what is
 * left on disk. An Installation holds an old program, an unpacking folder and a fresh key, and its
 * install() passes a package and a signature to verify_and_install. The refusal tests then call
 * expect_untouched(), because a refused package must leave neither a changed program nor stray
 * files. The last two tests call the unpacking and installing steps on their own, without a
 * signature.
 */
#include "core/facilities/update_package.h"
#include "core/facilities/update_program.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "facilities/temp_dir.h"
#include "facilities/update_fixtures.h"

namespace tarnel {
namespace {

using testing::MinisignKey;
using testing::TarBuilder;
using testing::TempDir;

// Only a view: the string has to outlive the span, so a temporary may be passed within one call
// but the result must not be kept.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A program of this machine, from the system it runs on.
const std::string& real_program() {
  // Read on the first call and kept, as several tests build packages from it.
  static const std::string bytes = testing::read_file(std::filesystem::canonical("/bin/true"));
  return bytes;
}

// Counts the direct entries of a folder, so a leftover is noticed whatever its name is.
std::size_t entries_in(const std::string& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

// The installed program, the place packages are unpacked and the key.
struct Installation {
  TempDir dir;
  TempDir temp;
  MinisignKey key = MinisignKey::generate();
  // Initialised from dir, so it has to stay declared after it.
  std::string program = dir / "tarnel";
  std::string old_program = "#!/bin/sh\necho old\n";

  Installation() {
    testing::write_file(program, old_program);
    ::chmod(program.c_str(), 0755);
  }

  // Verifies with this installation's own public key, whichever key made the signature.
  Status install(const std::string& package, const std::string& signature) {
    return updater::verify_and_install(bytes(package), signature, key.public_file(), program, temp.path());
  }

  // The old program is the one entry that may be in dir, and the unpacking folder must be empty
  // again.
  void expect_untouched() const {
    EXPECT_EQ(testing::read_file(program), old_program);
    EXPECT_EQ(entries_in(dir.path()), 1U) << "a temporary sibling was left beside the program";
    EXPECT_EQ(entries_in(temp.path()), 0U) << "an unpacked folder was left behind";
  }
};

TEST(UpdatePackage, InstallsTheSignedProgramByteForByteWithMode0755) {
  // Both signature kinds, and the program at the top level with or
  // without "./" and beside other entries.
  // A real program with bytes after its end, which a loader ignores:
  // it spans several tar blocks and inflate buffers.
  const std::string program = real_program() + std::string(300000, '\x7f');
  // The archives carry the modes 0700 and 0644, so the 0755 expected below cannot have been taken
  // over from them.
  struct Case {
    const char* algorithm;
    std::string package;
  } cases[] = {
      {"Ed", TarBuilder().file("tarnel", program, 0700).gz()},
      {"ED", TarBuilder().folder("./").file("./tarnel", program, 0644).folder("share").file("share/x", "y").gz()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.algorithm);
    Installation inst;
    // The signature covers the compressed bytes, so it can be checked before anything is unpacked.
    ASSERT_TRUE(inst.install(c.package, inst.key.sign(c.package, c.algorithm)).ok());
    EXPECT_EQ(testing::read_file(inst.program), program);
    struct stat st {};
    ASSERT_EQ(::stat(inst.program.c_str(), &st), 0);
    // The mask includes the set-id and sticky bits, so a stray one of those would fail here too.
    EXPECT_EQ(st.st_mode & 07777, 0755U);
    EXPECT_EQ(testing::read_file(updater::previous_program_path(inst.program)), inst.old_program)
        << "the program it replaced is kept for a restart that fails";
    // The new program and the kept previous one, with no temporary file beside them.
    EXPECT_EQ(entries_in(inst.dir.path()), 2U);
    EXPECT_EQ(entries_in(inst.temp.path()), 0U);
  }
}

TEST(UpdatePackage, RefusesWhatIsNotSignedByTheKeyAndInstallsNothing) {
  // This text is no program that could start, so the exact error texts matter: they show that the
  // signature stopped the package and not its content.
  const std::string good = TarBuilder().file("tarnel", "new program").gz();
  MinisignKey other = MinisignKey::generate();
  struct Case {
    const char* name;
    // Takes the key as an argument because every case runs against a new Installation, whose key
    // does not exist yet when the table is built.
    std::function<std::pair<std::string, std::string>(const MinisignKey&)> make;  // package, signature
    const char* error;
  } cases[] = {
      {"another key", [&](const MinisignKey&) { return std::pair{good, other.sign(good)}; },
       "The update was signed with another key"},
      {"another key under this key's id",
       [&](const MinisignKey& key) {
         // With the id copied, the signature names the right key and passes that comparison, so
         // the refusal has to come from the signature itself.
         MinisignKey impostor = other;
         impostor.id = key.id;
         return std::pair{good, impostor.sign(good)};
       },
       "The update's signature does not match the package"},
      {"one flipped byte",
       [&](const MinisignKey& key) {
         std::string changed = good;
         // The package is changed but the signature is made over `good`, as if the bytes had been
         // altered on the way.
         changed[changed.size() / 2] ^= 0x01;
         return std::pair{changed, key.sign(good)};
       },
       "The update's signature does not match the package"},
      {"one flipped byte, prehashed",
       [&](const MinisignKey& key) {
         std::string changed = good;
         changed[20] ^= 0x40;
         return std::pair{changed, key.sign(good, "ED")};
       },
       "The update's signature does not match the package"},
      {"bad base64", [&](const MinisignKey& key) { return std::pair{good, "*" + key.sign(good)}; },
       "The update's signature is not valid base64"},
      {"tampered trusted comment",
       [&](const MinisignKey& key) {
         std::string file = key.sign(good);
         // Decoded text is shorter than its base64 form, so the size of the file is room enough;
         // len then gives the true length.
         std::string decoded(file.size(), '\0');
         std::size_t len = 0;
         sodium_base642bin(reinterpret_cast<std::uint8_t*>(decoded.data()), decoded.size(), file.data(), file.size(),
                           nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL);
         decoded.resize(len);
         // Swaps one digit of the time and keeps the length. The signature over the package still
         // holds, so only the one over the comment can fail.
         decoded.replace(decoded.find("timestamp:1"), 11, "timestamp:2");
         return std::pair{good, testing::base64(decoded)};
       },
       "The update's trusted comment does not match its signature"},
      {"empty signature", [&](const MinisignKey&) { return std::pair{good, std::string()}; },
       "The update's signature is not a minisign signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    auto [package, signature] = c.make(inst.key);
    Status result = inst.install(package, signature);
    ASSERT_FALSE(result.ok());
    // Comparing the text and not just the failure shows which check refused the package.
    EXPECT_EQ(result.error(), c.error);
    inst.expect_untouched();
  }
}

TEST(UpdatePackage, RefusesTheWholePackageForAnEntryThatIsNotAPlainFileOrFolder) {
  // Each archive also holds a good program first: one bad entry is enough.
  struct Case {
    const char* name;
    std::function<void(TarBuilder&)> add;
  } cases[] = {
      {"absolute path", [](TarBuilder& t) { t.file("/tmp/tarnel-escape", "x"); }},
      {"parent segment", [](TarBuilder& t) { t.file("share/../../escape", "x"); }},
      {"bare parent", [](TarBuilder& t) { t.folder(".."); }},
      {"symbolic link", [](TarBuilder& t) { t.entry("link", '2', {}, 0777, "/etc/passwd"); }},
      {"hard link", [](TarBuilder& t) { t.entry("hard", '1', {}, 0644, "tarnel"); }},
      {"character device", [](TarBuilder& t) { t.entry("null", '3', {}, 0666); }},
      {"block device", [](TarBuilder& t) { t.entry("disk", '4', {}, 0666); }},
      {"FIFO", [](TarBuilder& t) { t.entry("pipe", '6', {}, 0666); }},
      {"extension header", [](TarBuilder& t) { t.entry("././@LongLink", 'L', "tarnel", 0644); }},
      {"the same file twice", [](TarBuilder& t) { t.file("tarnel", "again"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    TarBuilder tar;
    tar.file("tarnel", "new program");
    c.add(tar);
    // Signed with the right key after the bad entry was added, so the signature is not what
    // refuses the archive.
    std::string package = tar.gz();
    EXPECT_FALSE(inst.install(package, inst.key.sign(package)).ok());
    inst.expect_untouched();
    // An absolute name would land outside both temporary folders, where the entry counts cannot
    // see it.
    EXPECT_FALSE(testing::exists("/tmp/tarnel-escape"));
    EXPECT_FALSE(testing::exists(inst.temp.path() + "/../escape"));
  }
}

TEST(UpdatePackage, RefusesSignedBytesThatAreNoUsablePackage) {
  // The packages are all signed with the right key, so the refusal has to come from their bytes.
  // "damaged header" is one block of x's, whose checksum field holds no octal number, and "cut
  // short" keeps only 40 bytes of the gzip stream.
  struct Case {
    const char* name;
    std::string package;
  } cases[] = {
      {"not gzip", "plain bytes"},
      {"cut short", TarBuilder().file("tarnel", std::string(5000, 'a')).gz().substr(0, 40)},
      {"no program", TarBuilder().file("other", "x").gz()},
      {"program is a folder", TarBuilder().folder("tarnel").gz()},
      {"damaged header", TarBuilder::gzip(std::string(512, 'x'))},
      // Signed, well packed, and still no program that starts here.
      {"a script", TarBuilder().file("tarnel", "#!/bin/sh\necho new\n").gz()},
      {"a program cut short", TarBuilder().file("tarnel", real_program().substr(0, real_program().size() / 2)).gz()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    EXPECT_FALSE(inst.install(c.package, inst.key.sign(c.package)).ok());
    inst.expect_untouched();
  }
}

TEST(UpdatePackage, ReadsOldGnuHeadersWithoutAPrefix) {
  Installation inst;
  // old_gnu() comes first because it affects later entries only. Its headers hold times at the
  // offset where ustar has a name prefix; a reader that took them for one would look for "tarnel"
  // under a folder named by digits and find no program.
  std::string package = TarBuilder().old_gnu().file("tarnel", real_program()).gz();
  auto installed = inst.install(package, inst.key.sign(package));
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(testing::read_file(inst.program), real_program());
}

TEST(UpdatePackage, UnpacksIntoAPrivateFolder) {
  TempDir temp;
  // "a/b" has no entry of its own, so the unpacker has to make it. The mode 04755 carries the
  // set-user-id bit, which must be gone afterwards.
  std::string package = TarBuilder().folder("a").file("a/b/c", "deep", 04755).gz();
  auto folder = updater::unpack_package(bytes(package), temp.path());
  ASSERT_TRUE(folder.ok()) << folder.error();
  struct stat st {};
  ASSERT_EQ(::stat(folder->c_str(), &st), 0);
  // Only the owner may enter the folder, so other users cannot reach the files between unpacking
  // and installing.
  EXPECT_EQ(st.st_mode & 0777, 0700U);
  EXPECT_EQ(testing::read_file(*folder + "/a/b/c"), "deep");
  ASSERT_EQ(::stat((*folder + "/a/b/c").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755U) << "set-id bits are never unpacked";
  updater::remove_unpacked(*folder);
}

TEST(UpdatePackage, AnInstallThatCannotBeMadeLeavesTheProgramAsItWas) {
  TempDir dir;
  testing::write_file(dir / "new", real_program());
  // The installed "program" is a folder with content: the rename cannot replace it.
  testing::write_file(dir / "tarnel/kept", "kept");
  // Calls the last step alone, so no signature or archive has a part in the failure.
  Status result = updater::install_program(dir / "new", dir / "tarnel");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), updater::kMoveFailed);
  EXPECT_EQ(testing::read_file(dir / "tarnel/kept"), "kept");
  // The source "new" and the folder "tarnel" are the two entries that were there before.
  EXPECT_EQ(entries_in(dir.path()), 2U) << "the temporary sibling was left";

  // A place that cannot be written at all.
  result = updater::install_program(dir / "new", dir / "missing/tarnel");
  // The parent folder does not exist, so no temporary file can be made beside the target; the same
  // fixed error has to be reported.
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), updater::kMoveFailed);
}

}  // namespace
}  // namespace tarnel
