/*
 * Checks what may be handed to the desktop to open. The first half sends URLs through
 * opener_target with a granted folder and the standard permission tables, and expects either a
 * kind with the value to open or an exact error text. The second half tests the decision about
 * programs by itself: runs_when_opened weighs path, mode bits and content type, keeps_mode_bits
 * tells from the file system type whether the mode bits mean something, and file_content_type
 * supplies the type. Programs are therefore tried both as real files and as plain argument rows.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "core/scope/opener_target.h"

namespace fs = std::filesystem;

namespace tarnel {
namespace {

// `kept` lists the reserved characters to leave as they are; with nullptr the slash is escaped as
// well. The text GLib returns belongs to the caller and is freed after the copy.
std::string escaped(const std::string& path, const char* kept) {
  gchar* text = g_uri_escape_string(path.c_str(), kept, FALSE);
  std::string out = text;
  g_free(text);
  return out;
}

std::string asset_url(const std::string& path) { return "asset://localhost/" + escaped(path, nullptr); }

// The first bytes of a 64-bit x86 executable.
const std::string kElfHeader = std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(9, '\0') +
                               std::string("\x02\x00\x3e\x00\x01\x00\x00\x00", 8) + std::string(40, '\0');

class OpenerTargets : public ::testing::Test {
 protected:
  // Only `library` is granted; `outside` exists so that files can be real and still be refused.
  // The names cover a space, a "#" and a launcher suffix in upper case.
  void SetUp() override {
    char tmpl[] = "/tmp/tarnel-opener-XXXXXX";
    root_ = mkdtemp(tmpl);
    fs::create_directories(root_ / "library/sub dir");
    fs::create_directories(root_ / "outside");
    for (const char* name : {"library/sub dir/report #1.pdf", "library/run.sh", "library/app.desktop",
                             "library/App.DESKTOP", "outside/secret.pdf"}) {
      std::ofstream(root_ / name) << "x";
    }
    // Adds the owner's bit to the existing ones. The other files are created without an executable
    // bit, so their refusals have to rest on name or content.
    fs::permissions(root_ / "library/run.sh", fs::perms::owner_exec, fs::perm_options::add);
    // Programs known by their content alone: no executable bit, no telling name.
    std::ofstream(root_ / "library/tool", std::ios::binary) << kElfHeader;
    std::ofstream(root_ / "library/backup") << "#!/bin/sh\nrm -rf ~\n";
    // The link's name lies inside the grant and its target outside, which tells a check of the
    // resolved path from a check of the name.
    fs::create_symlink(root_ / "outside/secret.pdf", root_ / "library/escape.pdf");
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without its
    // grant.
    ASSERT_TRUE(grants_.grant((root_ / "library").string()).ok());
  }
  void TearDown() override { fs::remove_all(root_); }

  Result<OpenerTarget> target(const std::string& url) const { return opener_target(url, tables_, grants_); }
  std::string at(const char* relative) const { return (root_ / relative).string(); }

  fs::path root_;
  PermissionTables tables_ = PermissionTables::standard();
  InMemoryPathGrants grants_;
};

TEST_F(OpenerTargets, HandsOnWebAndContactAddressesAsTheyAre) {
  for (const char* url : {"https://example.com/a?b#c", "http://localhost:8080", "mailto:me@example.com", "tel:+4912345"}) {
    auto result = target(url);
    ASSERT_TRUE(result.ok()) << url;
    EXPECT_EQ(result->kind, OpenerTarget::Kind::kUrl);
    EXPECT_EQ(result->value, url);
  }
}

// Three spellings of one file lead to the same value: the escaped asset address, one with ".." in
// it, and a file URL. The file URL keeps its slashes, so its host is empty and the path follows
// directly. The "#" in the name has to travel as "%23", or it would start a fragment.
TEST_F(OpenerTargets, OpensGrantedFilesByTheirCanonicalPath) {
  std::string file = at("library/sub dir/report #1.pdf");
  for (const std::string& url : {asset_url(file), asset_url(at("library/sub dir/../sub dir/report #1.pdf")),
                                 "file://" + escaped(file, "/")}) {
    auto result = target(url);
    ASSERT_TRUE(result.ok()) << url << ": " << result.error();
    EXPECT_EQ(result->kind, OpenerTarget::Kind::kFile);
    EXPECT_EQ(result->value, file);
  }
}

// File messages quote the path as it was asked for, with its ".." or link name, and not the
// resolved target. The grant is judged before existence: the missing `outside/gone.pdf` is
// reported as outside the library, while the missing `library/gone.pdf` is reported as not
// existing.
TEST_F(OpenerTargets, RefusesWhatWouldRunOrLeaveTheGrants) {
  struct Case {
    std::string url;
    std::string message;
  };
  const Case cases[] = {
      // Addresses that run code or name another scheme.
      {"javascript:alert(1)", "Not allowed to open url javascript:alert(1)"},
      {"data:text/html,<script>1</script>", "Not allowed to open url data:text/html,<script>1</script>"},
      {"tarnel://localhost/index.html", "Not allowed to open url tarnel://localhost/index.html"},
      {"ftp://example.com", "Not allowed to open url ftp://example.com"},
      {"asset://localhost/relative", "Not allowed to open url asset://localhost/relative"},
      {"file://otherhost/etc/passwd", "Not allowed to open url file://otherhost/etc/passwd"},
      // Local files outside every grant, also through a link inside one.
      {"file:///etc/passwd", "Not allowed to open /etc/passwd: it is outside the library"},
      {asset_url(at("outside/secret.pdf")), "Not allowed to open " + at("outside/secret.pdf") + ": it is outside the library"},
      {asset_url(at("library/escape.pdf")), "Not allowed to open " + at("library/escape.pdf") + ": it is outside the library"},
      {asset_url(at("library/../outside/secret.pdf")),
       "Not allowed to open " + at("library/../outside/secret.pdf") + ": it is outside the library"},
      // Programs and launchers inside a grant.
      {asset_url(at("library/run.sh")), "Not allowed to open " + at("library/run.sh") + ": it is a program"},
      {asset_url(at("library/app.desktop")), "Not allowed to open " + at("library/app.desktop") + ": it is a program"},
      {asset_url(at("library/App.DESKTOP")), "Not allowed to open " + at("library/App.DESKTOP") + ": it is a program"},
      {asset_url(at("library/tool")), "Not allowed to open " + at("library/tool") + ": it is a program"},
      {asset_url(at("library/backup")), "Not allowed to open " + at("library/backup") + ": it is a program"},
      // Folders and missing files.
      {asset_url(at("library/sub dir")), "Not allowed to open " + at("library/sub dir") + ": it is not a file"},
      {asset_url(at("library/gone.pdf")), "Cannot open " + at("library/gone.pdf") + ": it does not exist"},
      {asset_url(at("outside/gone.pdf")), "Not allowed to open " + at("outside/gone.pdf") + ": it is outside the library"},
  };
  for (const auto& c : cases) {
    auto result = target(c.url);
    // Has to be fatal, because the next line reads the error, which a successful result does not
    // have.
    ASSERT_FALSE(result.ok()) << c.url;
    EXPECT_EQ(result.error(), c.message) << c.url;
  }
}

// FAT, exFAT, NTFS and SMB mounts give every file the executable bits, so there
// the content type alone tells a program from a document.
TEST(OpenerPrograms, DecideByContentTypeAndByModeBitsOnlyWhereTheFileSystemKeepsThem) {
  struct Case {
    const char* path;
    unsigned mode;
    const char* type;
    bool keeps_modes;
    bool runs;
  };
  // The three report.pdf rows show the rule for mode bits: 0777 is ignored where modes are not
  // kept, 0755 counts where they are, and 0644 leaves a document. An executable type or a .desktop
  // name, in either case, is enough without mode bits. An empty content type counts as a program,
  // so an unknown file is refused rather than opened.
  const Case cases[] = {
      {"/m/report.pdf", 0777, "application/pdf", false, false},
      {"/m/report.pdf", 0755, "application/pdf", true, true},
      {"/m/report.pdf", 0644, "application/pdf", true, false},
      {"/m/notes.txt", 0777, "text/plain", false, false},
      {"/m/tool", 0777, "application/x-executable", false, true},
      {"/m/tool", 0644, "application/x-executable", true, true},
      {"/m/libx.so", 0644, "application/x-sharedlib", true, true},
      {"/m/run.sh", 0644, "application/x-shellscript", true, true},
      {"/m/run.py", 0777, "text/x-python", false, true},
      {"/m/launcher", 0777, "application/x-desktop", false, true},
      {"/m/app.desktop", 0644, "text/plain", true, true},
      {"/m/App.DESKTOP", 0777, "text/plain", false, true},
      {"/m/setup.exe", 0777, "application/x-ms-dos-executable", false, true},
      {"/m/app.jar", 0777, "application/x-java-archive", false, true},
      {"/m/unknown", 0644, "", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runs_when_opened(c.path, c.mode, c.type, c.keeps_modes), c.runs)
        << c.path << " " << std::oct << c.mode << " " << c.type << " keeps modes " << c.keeps_modes;
  }
}

TEST(OpenerPrograms, KnowTheFileSystemsThatGiveEveryFileTheSameModeBits) {
  // The type is unsigned because values such as 0x9123683E and 0xFE534D42 do not fit a signed
  // 32-bit integer.
  const std::pair<std::uint32_t, bool> cases[] = {
      {0xEF53, true},       // ext4
      {0x01021994, true},   // tmpfs
      {0x9123683E, true},   // btrfs
      {0x4d44, false},      // vfat
      {0x2011BAB0, false},  // exfat
      {0x5346544e, false},  // ntfs, ntfs3
      {0x65735546, false},  // fuseblk (ntfs-3g)
      {0x517B, false},      // smb
      {0xFE534D42, false},  // smb2
      {0xFF534D42, false},  // cifs
  };
  for (const auto& [type, keeps] : cases) EXPECT_EQ(keeps_mode_bits(type), keeps) << std::hex << type;
}

// The content type comes from the file's first bytes when its name says nothing.
TEST(OpenerPrograms, TellProgramsOnAFileSystemWithoutModeBitsByTheirContent) {
  // There is no fixture here, so the test removes its own directory at the end. The checks in
  // between are EXPECT and not ASSERT, since a fatal failure would return early and leave the
  // directory behind.
  char tmpl[] = "/tmp/tarnel-opener-XXXXXX";
  fs::path root = mkdtemp(tmpl);
  std::ofstream(root / "tool", std::ios::binary) << kElfHeader;
  std::ofstream(root / "backup") << "#!/bin/sh\nrm -rf ~\n";
  std::ofstream(root / "report.pdf") << "%PDF-1.4\n";
  std::ofstream(root / "notes") << "Plain words.\n";
  const std::pair<const char*, bool> cases[] = {
      {"tool", true}, {"backup", true}, {"report.pdf", false}, {"notes", false},
  };
  for (const auto& [name, runs] : cases) {
    std::string path = (root / name).string();
    std::string type = file_content_type(path);
    // Mode 0777 with `keeps_modes` false imitates a mount that marks everything executable. If the
    // bits counted, report.pdf and notes would come out as programs too.
    EXPECT_EQ(runs_when_opened(path, 0777, type, false), runs) << name << " is " << type;
  }
  // A missing file yields an empty type and no error, and runs_when_opened treats an empty type as
  // a program.
  EXPECT_EQ(file_content_type((root / "gone").string()), "");
  fs::remove_all(root);
}

}  // namespace
}  // namespace tarnel
