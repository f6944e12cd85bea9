/*
 * Covers how an attachment reference in a note becomes a file path. The first tests work on text
 * alone: which references are refused, and which candidate paths are tried in what order. The
 * fixture tests then run the whole resolution on a real folder tree with symbolic links. There an
 * error means refusal or a failed lookup, while a successful result without a value means that no
 * usable file was found.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/shell/attachments.h"

namespace tarnel {
namespace {

namespace fs = std::filesystem;

// Blankness includes the ideographic space, and a backslash separates components just as a slash
// does. A drive letter makes a reference absolute when a separator follows it, so C:/x.png is
// refused while C:x.png passes below.
TEST(SafeRelativePath, RefusesAbsoluteBlankAndTraversingReferences) {
  const std::pair<const char*, std::string_view> refused[] = {
      {"", kAttachmentNotRelative},         {"   ", kAttachmentNotRelative},
      {"\u3000\t", kAttachmentNotRelative}, {"/etc/hosts", kAttachmentNotRelative},
      {"C:/x.png", kAttachmentNotRelative}, {"c:\\x.png", kAttachmentNotRelative},
      {"\\\\server\\x.png", kAttachmentNotRelative},
      {"../x.png", kAttachmentTraversal},   {"img/../x.png", kAttachmentTraversal},
      {"img\\..\\x.png", kAttachmentTraversal}, {"..", kAttachmentTraversal},
      {"a/./..", kAttachmentTraversal},
  };
  for (const auto& [text, error] : refused) EXPECT_EQ(safe_relative_path(text).error(), error) << text;
  // Only a whole component equal to two dots is traversal, so "..." and "..x.png" are ordinary
  // names.
  for (const char* ok : {"C:x.png", "...", "..x.png", "./x.png", "img/a b.png", "photo.png/", ".", "a\\b.png"}) {
    ASSERT_TRUE(safe_relative_path(ok).ok()) << ok;
    // Accepted text comes back as it was given: a leading "./" or a trailing slash is not
    // normalised away.
    EXPECT_EQ(*safe_relative_path(ok), ok);
  }
}

TEST(AttachmentCandidates, BareNamesLookBesideTheNoteThenInTheIndexByDepthAndBytes) {
  AttachmentRequest r{"/lib", "journal/day.md", "Photo.PNG",
                      {"b/photo.png", "a/c/photo.png", "a/photo.png", "PHOTO.png", "photos/x.png", "../photo.png",
                       "/abs/photo.png"}};
  // The path beside the note keeps the requested spelling and comes first. Index entries match on
  // the file name without regard to case: PHOTO.png has one component, a/photo.png and b/photo.png
  // have two and sort by bytes, a/c/photo.png has three. The absolute and traversing entries are
  // dropped.
  EXPECT_EQ(*attachment_candidates(r), (std::vector<std::string>{"journal/Photo.PNG", "PHOTO.png", "a/photo.png",
                                                                 "b/photo.png", "a/c/photo.png"}));
  r.note_path = "day.md";
  r.indexed_paths = {"x/photo.png", "x/photo.png"};
  EXPECT_EQ(*attachment_candidates(r), (std::vector<std::string>{"Photo.PNG", "x/photo.png", "x/photo.png"}))
      << "a note at the top looks beside itself; nothing is de-duplicated";
  // Paths with more than one component are taken from the library folder only.
  for (const char* ref : {"./x.png", "img/a.png"}) {
    r.requested_path = ref;
    EXPECT_EQ(*attachment_candidates(r), (std::vector<std::string>{ref})) << ref;
  }
  r.requested_path = "ΣΟΦΟΣ.png";
  r.indexed_paths = {"n/σοφος.png", "n/σοφοσ.png"};
  EXPECT_EQ(*attachment_candidates(r), (std::vector<std::string>{"ΣΟΦΟΣ.png", "n/σοφος.png"}))
      << "a final capital sigma lower-cases to the final form";
}

TEST(AttachmentCandidates, ValidatesTheReferenceBeforeTheNote) {
  // Both the reference and the note path are bad in this call, so the error shows which one is
  // checked first.
  EXPECT_EQ(attachment_candidates({"/lib", "../n.md", "/x.png", {}}).error(), kAttachmentNotRelative);
  EXPECT_EQ(attachment_candidates({"/lib", "../n.md", "x.png", {}}).error(), kAttachmentTraversal);
}

struct LibraryFixture : ::testing::Test {
  LibraryFixture() {
    fs::remove_all(base);
    fs::create_directories(lib / "journal");
    fs::create_directories(lib / "img" / "folder.png");
    // The sibling's name begins with the library's own name, so comparing bare string prefixes
    // would take lib2 for a part of lib.
    fs::create_directories(base / "lib2");
    std::ofstream(lib / "img" / "a.png") << "a";
    std::ofstream(lib / "journal" / "day.md") << "d";
    std::ofstream(lib / "PHOTO.png") << "p";
    std::ofstream(base / "lib2" / "secret.png") << "s";
    fs::create_symlink(base / "lib2" / "secret.png", lib / "journal" / "leak.png");
    fs::create_symlink(lib / "img" / "a.png", lib / "journal" / "alias.png");
  }
  ~LibraryFixture() override { fs::remove_all(base); }

  // The note is fixed at journal/day.md, so a bare name is looked for in journal before the index
  // is used.
  Result<std::optional<std::string>> resolve(std::string requested, std::vector<std::string> indexed = {}) {
    return resolve_library_attachment({lib.string(), "journal/day.md", std::move(requested), std::move(indexed)});
  }

  // The process id keeps parallel runs apart. This member must stay ahead of lib, which is
  // initialised from it.
  fs::path base = fs::path(::testing::TempDir()) / ("tarnel-attach-" + std::to_string(::getpid()));
  fs::path lib = base / "lib";
};

TEST_F(LibraryFixture, ResolvesToCanonicalRegularFilesInsideTheLibrary) {
  // The temporary folder may itself be reached through a link, so expected paths are built from
  // the canonical root.
  std::string canonical_lib = fs::canonical(lib).string();
  EXPECT_EQ(resolve("img/a.png")->value(), canonical_lib + "/img/a.png");
  EXPECT_EQ(resolve("./img/a.png")->value(), canonical_lib + "/img/a.png");
  EXPECT_EQ(resolve("photo.png", {"PHOTO.png"})->value(), canonical_lib + "/PHOTO.png");
  EXPECT_EQ(resolve("alias.png")->value(), canonical_lib + "/img/a.png") << "a link inside resolves to its target";
  EXPECT_FALSE(resolve("missing.png", {"none/missing.png"})->has_value());
  EXPECT_FALSE(resolve("img/folder.png")->has_value()) << "a folder is no attachment";
  EXPECT_FALSE(resolve(".")->has_value());
  EXPECT_FALSE(resolve("a.png")->has_value()) << "img/a.png is not beside the note and not indexed";
}

TEST_F(LibraryFixture, RefusesWhatLeavesTheLibrary) {
  // The link beside the note exists but leads outside, which ends the call with an error instead
  // of an empty result.
  EXPECT_EQ(resolve("leak.png", {"img/a.png"}).error(), kAttachmentOutside);
  EXPECT_EQ(resolve("x.png", {"../lib2/secret.png"})->has_value(), false) << "bad index entries are skipped";
  auto missing_root = resolve_library_attachment({(base / "nope").string(), "n.md", "/abs.png", {}});
  EXPECT_EQ(missing_root.error(), "No such file or directory (os error 2)")
      << "the root is checked before the reference";
  // Walking through a regular file is reported as an error, unlike a plain missing file, which
  // resolves to nothing.
  auto not_a_folder = resolve("journal/day.md/x.png");
  EXPECT_EQ(not_a_folder.error(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace tarnel
