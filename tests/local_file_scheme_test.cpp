/*
 * Builds a small directory tree under /tmp, grants parts of it, and checks how
 * resolve_local_file_request answers percent-encoded paths: served, forbidden or not found. The
 * fixture creates the tree and the grants object anew for each test, so a test states its grants
 * first and then sends requests. A served answer carries an open descriptor that the caller has to
 * close; request() reads it to the end and closes it, while a test that calls the resolver
 * directly closes it itself. The last test needs no tree and checks the lexical path normalisation
 * alone.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/schemes/local_file_scheme.h"

namespace fs = std::filesystem;

namespace tarnel {
namespace {

// With no reserved characters kept, the slashes of the path are escaped too, so "/tmp/x" becomes
// "/%2Ftmp%2Fx": one literal slash, then the whole absolute path as a single segment.
std::string encode(const std::string& path) {
  gchar* escaped = g_uri_escape_string(path.c_str(), nullptr, FALSE);
  std::string out = "/" + std::string(escaped);
  g_free(escaped);
  return out;
}

// Takes over the descriptor and closes it. A read error ends the loop just as the end of the file
// does, so it shows up as a body that is too short.
std::string read_fd(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n = 0;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(fd);
  return out;
}

class LocalFileScheme : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/tarnel-local-XXXXXX";
    root_ = mkdtemp(tmpl);
    fs::create_directories(root_ / "library/a/b");
    fs::create_directories(root_ / "outside");
    // The explicit length of 17 keeps the NUL byte at index 8 and what follows it; without it the
    // string would end after 8 bytes and the byte-exact check would lose its point.
    png_ = std::string("\x89PNG\r\n\x1a\n\0\xff binary", 17);
    write(root_ / "library/a/b/pic.png", png_);
    write(root_ / "outside/secret.png", "secret");
    write(root_ / "pinned.md", "# pinned");
    write(root_ / "neighbour.md", "# neighbour");
  }
  void TearDown() override { fs::remove_all(root_); }

  // The temporary stream is closed at the end of the statement, so the content is on disk before a
  // request reads it.
  static void write(const fs::path& p, const std::string& content) {
    std::ofstream(p, std::ios::binary) << content;
  }
  // `body` is filled only when the answer is kServe; otherwise it keeps what it held.
  LocalFileAnswer::Kind request(const fs::path& p, std::string* body = nullptr) {
    auto answer = resolve_local_file_request(grants_, encode(p.string()));
    if (answer.kind == LocalFileAnswer::Kind::kServe) {
      std::string bytes = read_fd(answer.fd);
      if (body != nullptr) *body = bytes;
    }
    return answer.kind;
  }

  fs::path root_;
  std::string png_;
  InMemoryPathGrants grants_;
};

using Kind = LocalFileAnswer::Kind;

TEST_F(LocalFileScheme, ServesAFileInsideAGrantedFolderByteExact) {
  ASSERT_TRUE(grants_.grant((root_ / "library").string()).ok());
  std::string body;
  EXPECT_EQ(request(root_ / "library/a/b/pic.png", &body), Kind::kServe);
  EXPECT_EQ(body, png_);
  // Asked a second time without request(), which returns the kind alone and drops the content
  // type.
  auto answer = resolve_local_file_request(grants_, encode((root_ / "library/a/b/pic.png").string()));
  EXPECT_EQ(answer.content_type, "image/png");
  close(answer.fd);
}

TEST_F(LocalFileScheme, RefusesWhatNoGrantCovers) {
  ASSERT_TRUE(grants_.grant((root_ / "library").string()).ok());
  ASSERT_TRUE(grants_.grant((root_ / "pinned.md").string()).ok());
  EXPECT_EQ(request(root_ / "outside/secret.png"), Kind::kForbidden);
  // a granted single file is served, its neighbours are not
  EXPECT_EQ(request(root_ / "pinned.md"), Kind::kServe);
  EXPECT_EQ(request(root_ / "neighbour.md"), Kind::kForbidden);
  // ".." in the request cannot climb out of the grant
  EXPECT_EQ(request(root_ / "library/../outside/secret.png"), Kind::kForbidden);
  // a sibling whose name starts like the granted folder is not inside it
  fs::create_directories(root_ / "library-other");
  // Comparing the paths as plain strings would let this one through, since "library-other/x.png"
  // begins with "library".
  write(root_ / "library-other/x.png", "x");
  EXPECT_EQ(request(root_ / "library-other/x.png"), Kind::kForbidden);
}

TEST_F(LocalFileScheme, RefusesASymlinkThatLeadsOutOfTheGrant) {
  ASSERT_TRUE(grants_.grant((root_ / "library").string()).ok());
  fs::create_symlink(root_ / "outside/secret.png", root_ / "library/a/link.png");
  fs::create_directory_symlink(root_ / "outside", root_ / "library/a/outdir");
  EXPECT_EQ(request(root_ / "library/a/link.png"), Kind::kForbidden);
  EXPECT_EQ(request(root_ / "library/a/outdir/secret.png"), Kind::kForbidden);
  // A hard link names the outside file itself: nothing tells the two apart.
  fs::create_hard_link(root_ / "outside/secret.png", root_ / "library/a/hard.png");
  EXPECT_EQ(request(root_ / "library/a/hard.png"), Kind::kForbidden);
}

// The grant stays with the path it was given for and does not follow the directory to its new
// name.
TEST_F(LocalFileScheme, AFolderMovedAwayIsNoLongerServed) {
  ASSERT_TRUE(grants_.grant((root_ / "library").string()).ok());
  fs::rename(root_ / "library", root_ / "renamed");
  EXPECT_EQ(request(root_ / "renamed/a/b/pic.png"), Kind::kForbidden);
}

TEST_F(LocalFileScheme, FoldersAndMissingFilesAreNotFound) {
  ASSERT_TRUE(grants_.grant((root_ / "library").string()).ok());
  EXPECT_EQ(request(root_ / "library/a"), Kind::kNotFound);
  EXPECT_EQ(request(root_ / "library/a/missing.png"), Kind::kNotFound);
}

TEST_F(LocalFileScheme, RefusesPathsThatAreNotAbsolute) {
  // A grant on the root rules out a missing grant as the cause, so the refusals below come from
  // the form of the path. After its first slash "/relative%2Fpath" decodes to "relative/path", and
  // "/%00" to a lone NUL byte.
  ASSERT_TRUE(grants_.grant("/").ok());
  for (const char* raw : {"", "relative", "/relative%2Fpath", "/%00"}) {
    EXPECT_EQ(resolve_local_file_request(grants_, raw).kind, Kind::kForbidden) << raw;
  }
}

TEST_F(LocalFileScheme, MatchesAGrantGivenThroughASymlinkByItsCanonicalForm) {
  fs::create_directory_symlink(root_ / "library", root_ / "alias");
  ASSERT_TRUE(grants_.grant((root_ / "alias").string()).ok());
  EXPECT_EQ(request(root_ / "alias/a/b/pic.png"), Kind::kServe);
  EXPECT_EQ(request(root_ / "library/a/b/pic.png"), Kind::kServe);
}

TEST(PathGrants, NormalisesLexically) {
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/"}, {"/a/b/", "/a/b"}, {"//a//./b", "/a/b"}, {"/a/../b", "/b"}, {"/../..", "/"}, {"/a/b/..", "/a"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_absolute_path(in).value_or("?"), out) << in;
  EXPECT_FALSE(normalize_absolute_path("a/b").has_value());
  EXPECT_FALSE(normalize_absolute_path("").has_value());
  // The length of 5 carries the NUL into the string; an embedded NUL is refused rather than
  // cutting the path down to "/a".
  EXPECT_FALSE(normalize_absolute_path(std::string("/a\0/b", 5)).has_value());
  // Relative and empty paths are file grants that no absolute path matches.
  InMemoryPathGrants grants;
  EXPECT_TRUE(grants.grant("relative/path").ok());
  EXPECT_TRUE(grants.grant("").ok());
  EXPECT_TRUE(grants.snapshot().empty());
}

}  // namespace
}  // namespace tarnel
