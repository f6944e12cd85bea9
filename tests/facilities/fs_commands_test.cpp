/*
 * Runs the file-system commands through a registry against real files in a temporary folder, of
 * which only the subfolder lib is in scope. Each test sends JSON arguments the way the page would
 * and compares the JSON answer or the exact error text. Files next to lib stand for what must stay
 * out of reach, so many tests check both the refusal and that the disk is unchanged. Links, hard
 * links, FIFOs and odd names are made directly with system calls, past the commands under test.
 */
#include "core/facilities/fs_commands.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "core/fs/text_codec.h"
#include "core/scope/command_manifest.h"
#include "temp_dir.h"
#include "test_scope.h"

namespace tarnel {
namespace {

using testing::exists;
using testing::FolderScope;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

class FsCommands : public ::testing::Test {
 protected:
  // The scope is built from the path of lib before that folder exists; the body creates it, so
  // every test starts with an empty folder in scope.
  FsCommands() : scope_({t_ / "lib"}), watcher_([](std::uint32_t, std::vector<std::string>) {}) {
    std::filesystem::create_directories(t_ / "lib");
    register_fs_commands(registry_, scope_, runner_, watcher_);
  }

  // Sends one command and hands back its answer. The callback writes to a local by reference, so
  // it has to run before the registry call returns; if it has not, the result is the error "no
  // answer" instead of a crash on an empty optional.
  Result<Json> call(const std::string& command, const Json& args) {
    std::optional<Result<Json>> answer;
    registry_.call("plugin:fs|" + command, args, [&](Result<Json> r) { answer.emplace(std::move(r)); });
    if (!answer) return Error{"no answer"};
    return *answer;
  }
  // Success turns into a text that no expected error matches, so a command that wrongly succeeds
  // shows up plainly in the failed comparison.
  std::string error_of(const std::string& command, const Json& args) {
    auto r = call(command, args);
    return r ? "(succeeded)" : r.error();
  }

  // Members are built in this order and destroyed in reverse. The folder comes first because the
  // scope's initializer reads it, and the registry last so that it goes before the scope, runner
  // and watcher it was registered with.
  TempDir t_;
  FolderScope scope_;
  InlineRunner runner_;
  fs::Watcher watcher_;
  CommandRegistry registry_;
};

TEST_F(FsCommands, RefusesEveryPathOutsideTheScopeWithoutTouchingIt) {
  std::string lib = t_ / "lib";
  std::string out = t_ / "outside.md";
  write_file(out, "secret");
  write_file(lib + "/in.md", "in");
  // This begins with the path of lib, so a plain prefix comparison would accept it, yet the
  // dot-dot takes it to the file beside lib.
  std::string escaping = lib + "/../outside.md";
  // Rename appears twice because both its source and its target must be in scope. The watch case
  // mixes an allowed folder with a forbidden one and must fail as a whole. A relative path is
  // refused too, whatever it might resolve to.
  const std::pair<std::string, Json> cases[] = {
      {"read_dir", {{"path", t_.path()}}},
      {"stat", {{"path", out}}},
      {"exists", {{"path", escaping}}},
      {"mkdir", {{"path", t_ / "newdir"}}},
      {"remove", {{"path", out}}},
      {"read_file", {{"path", escaping}}},
      {"read_text_file", {{"path", out}}},
      {"write_file", {{"path", out}, {"data", fs::base64_encode("x")}}},
      {"write_text_file", {{"path", escaping}, {"data", "x"}, {"options", {{"atomic", true}}}}},
      {"rename", {{"oldPath", lib + "/in.md"}, {"newPath", t_ / "moved.md"}}},
      {"rename", {{"oldPath", out}, {"newPath", lib + "/stolen.md"}}},
      {"watch", {{"paths", {lib, t_.path()}}}},
      {"read_file", {{"path", "relative/in.md"}}},
  };
  for (const auto& [command, args] : cases) {
    auto error = error_of(command, args);
    // Searching backwards from position 0 can only match at the start, so this asks whether the
    // error begins with the prefix.
    EXPECT_EQ(error.rfind("forbidden path: ", 0), 0U) << command << ": " << error;
  }
  // The error repeats the path as the page wrote it, dot-dot included, not the cleaned form.
  EXPECT_EQ(error_of("read_file", {{"path", escaping}}), "forbidden path: " + escaping);
  EXPECT_EQ(read_file(out), "secret");
  EXPECT_EQ(read_file(lib + "/in.md"), "in");
  EXPECT_FALSE(exists(t_ / "newdir"));
  EXPECT_FALSE(exists(t_ / "moved.md"));
}

TEST_F(FsCommands, UsesThePathThatWasCheckedNotWhereALinkWouldLead) {
  // lib/link points outside; "lib/link/../outside.md" is lib/outside.md to
  // the scope, but the system would resolve it to the secret file.
  std::filesystem::create_directories(t_ / "elsewhere");
  std::filesystem::create_symlink(t_ / "elsewhere", t_ / "lib/link");
  write_file(t_ / "outside.md", "secret");
  // Worked out on the text alone, the two dot-dots cancel link and lib, which leaves the secret
  // file's own path, outside the scope.
  auto read = call("read_text_file", {{"path", t_ / "lib/link/../../outside.md"}});
  EXPECT_FALSE(read.ok());
  auto trick = call("read_text_file", {{"path", t_ / "lib/link/../outside.md"}});
  ASSERT_FALSE(trick.ok());
  // The error names the cleaned path lib/outside.md, which does not exist. That shows the system
  // was given the checked path and not the one with the link in it.
  EXPECT_NE(trick.error().find(t_ / "lib/outside.md"), std::string::npos) << trick.error();
}

TEST_F(FsCommands, CarriesBytesAndTextWithoutLoss) {
  std::string all;
  // All 256 byte values, among them NUL and bytes that are not valid UTF-8, which is why the data
  // travels as base64 in both directions.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  std::string path = t_ / "lib/bytes.bin";
  ASSERT_TRUE(call("write_file", {{"path", path}, {"data", fs::base64_encode(all)}}));
  EXPECT_EQ(read_file(path), all);
  EXPECT_EQ(fs::base64_decode(call("read_file", {{"path", path}})->get<std::string>()), all);

  // The byte-order mark is U+FEFF in the text and EF BB BF on disk.
  std::string note = t_ / "lib/bom.md";
  ASSERT_TRUE(call("write_text_file", {{"path", note}, {"data", "\xEF\xBB\xBF# Caf\xC3\xA9\r\n"}}));
  EXPECT_EQ(read_file(note), "\xEF\xBB\xBF# Caf\xC3\xA9\r\n");
  EXPECT_EQ(*call("read_text_file", {{"path", note}}), "\xEF\xBB\xBF# Caf\xC3\xA9\r\n");

  // A whole file must be UTF-8; a prefix is decoded leniently, even when it
  // cuts a character in two.
  write_file(t_ / "lib/bad.md", "ok\xFF");
  // The byte FF never occurs in UTF-8, so the whole-file read fails instead of replacing it.
  EXPECT_EQ(error_of("read_text_file", {{"path", t_ / "lib/bad.md"}}),
            "failed to read " + (t_ / "lib/bad.md") + ": stream did not contain valid UTF-8");
  // The mark takes 3 bytes and "# Caf" 5, so the ninth byte is C3, the first half of the accented
  // letter. It comes back as U+FFFD, which is EF BF BD.
  EXPECT_EQ(*call("read_text_file", {{"path", note}, {"options", {{"maxBytes", 9}}}}),
            "\xEF\xBB\xBF# Caf\xEF\xBF\xBD");
  EXPECT_EQ(fs::base64_decode(call("read_file", {{"path", note}, {"options", {{"maxBytes", 3}}}})->get<std::string>()),
            "\xEF\xBB\xBF");
}

TEST_F(FsCommands, WritesInTheModeAskedFor) {
  std::string note = t_ / "lib/a/b/n.md";
  ASSERT_TRUE(call("mkdir", {{"path", t_ / "lib/a/b"}, {"options", {{"recursive", true}}}}));
  // Empty data still creates the file, which is what makes the second createNew fail with EEXIST,
  // number 17 on Linux.
  ASSERT_TRUE(call("write_text_file", {{"path", note}, {"data", ""}, {"options", {{"createNew", true}}}}));
  EXPECT_EQ(error_of("write_text_file", {{"path", note}, {"data", "x"}, {"options", {{"createNew", true}}}}),
            "failed to write " + note + ": File exists (os error 17)");
  ASSERT_TRUE(call("write_text_file", {{"path", note}, {"data", "v2"}, {"options", {{"atomic", true}}}}));
  EXPECT_EQ(read_file(note), "v2");
  EXPECT_EQ(call("exists", {{"path", note}})->get<bool>(), true);
  auto info = call("stat", {{"path", note}});
  EXPECT_EQ((*info)["size"], 2);
  EXPECT_EQ((*info)["isFile"], true);
  auto listing = call("read_dir", {{"path", t_ / "lib/a/b"}});
  // The listing holds exactly one entry, so the atomic write before it has left no temporary file
  // in the folder.
  EXPECT_EQ(*listing, Json::parse(R"([{"name":"n.md","isDirectory":false,"isFile":true,"isSymlink":false}])"));
  ASSERT_TRUE(call("rename", {{"oldPath", note}, {"newPath", t_ / "lib/a/N.md"}}));
  // The folder still holds N.md and the now empty b, so removing it needs the recursive option.
  ASSERT_TRUE(call("remove", {{"path", t_ / "lib/a"}, {"options", {{"recursive", true}}}}));
  EXPECT_FALSE(exists(t_ / "lib/a"));
}

TEST_F(FsCommands, ReadsArgumentsWithTheBridgeWording) {
  std::string p = t_ / "lib/x.md";
  // Each message names the argument and the command without its plugin prefix. The file at p does
  // not exist, so the read_file cases also show that bad options are reported before the file is
  // looked for.
  const std::tuple<std::string, Json, std::string> cases[] = {
      {"read_file", Json::object(), "invalid args `path` for command `read_file`: command read_file missing required key path"},
      {"read_file", {{"path", 5}}, "invalid args `path` for command `read_file`: invalid type: integer `5`, expected a string"},
      {"read_file", {{"path", p}, {"options", "x"}},
       "invalid args `options` for command `read_file`: invalid type: string \"x\", expected a map"},
      {"read_file", {{"path", p}, {"options", {{"maxBytes", -1}}}},
       "invalid args `options` for command `read_file`: invalid type: integer `-1`, expected a non-negative integer"},
      {"mkdir", {{"path", p}, {"options", {{"recursive", "yes"}}}},
       "invalid args `options` for command `mkdir`: invalid type: string \"yes\", expected a boolean"},
      {"write_file", {{"path", p}, {"data", "not base64!"}},
       "invalid args `data` for command `write_file`: invalid base64"},
      {"write_text_file", {{"path", p}, {"data", "x"}, {"options", {{"atomic", true}, {"createNew", true}}}},
       "invalid args `options` for command `write_text_file`: createNew, append and atomic exclude each other"},
      {"rename", {{"oldPath", p}}, "invalid args `newPath` for command `rename`: command rename missing required key newPath"},
      {"watch", {{"paths", p}}, "invalid args `paths` for command `watch`: invalid type: string \"" + p + "\", expected a sequence"},
      {"unwatch", {{"id", "1"}}, "invalid args `id` for command `unwatch`: invalid type: string \"1\", expected a watch id"},
  };
  for (const auto& [command, args, expected] : cases) EXPECT_EQ(error_of(command, args), expected) << args.dump();
  // Neither the rejected writes nor the rejected mkdir may leave anything at the path.
  EXPECT_FALSE(exists(p));
}

TEST_F(FsCommands, AnswersBatchesItemByItemInOrder) {
  write_file(t_ / "lib/a.md", "\xEF\xBB\xBF---\ntitle: A\n---\n");
  write_file(t_ / "outside.md", "secret");
  Json paths = {t_ / "lib/a.md", t_ / "outside.md", t_ / "lib/none.md"};
  // A batch succeeds as a whole even when items fail: each failed item is an object with an
  // "error" key, in the place of its path. The limit applies to each file, here 3 bytes of mark, 4
  // of "---" with its newline, and the "t".
  auto texts = call("read_text_file", {{"paths", paths}, {"options", {{"maxBytes", 8}}}});
  ASSERT_TRUE(texts) << texts.error();
  EXPECT_EQ(*texts, (Json{"\xEF\xBB\xBF---\nt",
                          {{"error", "forbidden path: " + (t_ / "outside.md")}},
                          {{"error", "failed to read " + (t_ / "lib/none.md") + ": No such file or directory (os error 2)"}}}));
  auto infos = call("stat", {{"paths", paths}});
  // The full file is 3 + 4 + 9 + 4 = 20 bytes, the byte-order mark counted.
  EXPECT_EQ((*infos)[0]["size"], 20);
  EXPECT_TRUE((*infos)[1].contains("error"));
  EXPECT_EQ(*call("exists", {{"paths", {t_ / "lib/a.md", t_ / "lib/none.md"}}}), (Json{true, false}));
  // An empty batch is valid and gives an empty array, not an error about a missing path.
  EXPECT_EQ(*call("read_file", {{"paths", Json::array()}}), Json::array());
}

// The manifest says which commands take a batch; the page's contract is
// checked against it, and the commands here.
TEST_F(FsCommands, TakeBatchesExactlyWhereTheManifestSaysSo) {
  write_file(t_ / "lib/a.md", "a");
  std::string_view prefix = "plugin:fs|";
  for (const auto& command : command_manifest()) {
    if (!command.offered || !command.name.starts_with(prefix)) continue;
    std::string name(command.name.substr(prefix.size()));
    auto answer = call(name, {{"paths", {t_ / "lib/a.md"}}});
    // Commands without batches fail here for want of their own arguments. Success alone would not
    // do as the test, since watch takes a list of paths too but answers with a single id.
    EXPECT_EQ(answer.ok() && answer->is_array(), command.batch) << name;
  }
}

TEST_F(FsCommands, WatchesOnlyExistingPathsInsideTheScope) {
  auto id = call("watch", {{"paths", {t_ / "lib"}}, {"options", {{"recursive", true}, {"delayMs", 250}}}});
  ASSERT_TRUE(id) << id.error();
  EXPECT_TRUE(id->is_number_unsigned());
  EXPECT_TRUE(call("unwatch", {{"id", *id}}));
  // The missing path lies inside the scope, so the error is the system's and not "forbidden path".
  EXPECT_EQ(error_of("watch", {{"paths", {t_ / "lib/missing"}}}),
            "failed to watch " + (t_ / "lib/missing") + ": No such file or directory (os error 2)");
}

TEST_F(FsCommands, RefusesPathsWithANulInsteadOfActingOnTheirStart) {
  std::string other = t_ / "lib/other.md";
  write_file(other, "keep");
  // The explicit length keeps the NUL; without it the literal would count as empty. A system call
  // reading this as a C string would stop at the NUL and act on other.md.
  std::string cut = other + std::string("\0.new", 5);
  const std::pair<std::string, Json> cases[] = {
      {"write_text_file", {{"path", cut}, {"data", "gone"}}},
      {"write_file", {{"path", cut}, {"data", fs::base64_encode("gone")}, {"options", {{"atomic", true}}}}},
      {"remove", {{"path", cut}}},
      {"read_text_file", {{"path", cut}}},
      {"read_file", {{"paths", {other, cut}}}},
      {"stat", {{"path", cut}}},
      {"exists", {{"path", cut}}},
      {"rename", {{"oldPath", cut}, {"newPath", t_ / "lib/moved.md"}}},
      {"rename", {{"oldPath", other}, {"newPath", cut}}},
      {"mkdir", {{"path", cut}}},
      {"read_dir", {{"path", t_ / "lib" + std::string("\0/x", 3)}}},
      {"watch", {{"paths", {cut}}}},
  };
  for (const auto& [command, args] : cases) {
    // The message has to be the error of the whole call, even for the read_file batch: unlike a
    // forbidden path, one with a NUL fails every item. Likewise exists must report an error and
    // not answer false.
    auto error = error_of(command, args);
    EXPECT_NE(error.find("path contains a NUL character"), std::string::npos) << command << ": " << error;
  }
  EXPECT_EQ(read_file(other), "keep");
  EXPECT_FALSE(exists(t_ / "lib/moved.md"));
}

TEST_F(FsCommands, AFolderSwappedForALinkLeadsNowhereOutside) {
  std::string out = t_ / "outside";
  std::filesystem::create_directories(out);
  write_file(out + "/secret.md", "secret");
  // Judged by their text, the paths below all lie within lib; only following the link shows that
  // they lead out.
  std::filesystem::create_symlink(out, t_ / "lib/sub");
  std::string via = t_ / "lib/sub";
  const std::pair<std::string, Json> cases[] = {
      {"read_text_file", {{"path", via + "/secret.md"}}},
      {"read_text_file", {{"paths", {via + "/secret.md"}}}},
      {"stat", {{"paths", {t_ / "lib/sub", via + "/secret.md", via + "/secret.md"}}}},
      {"stat", {{"path", via + "/secret.md"}}},
      {"exists", {{"path", via + "/secret.md"}}},
      {"read_dir", {{"path", via}}},
      {"write_text_file", {{"path", via + "/new.md"}, {"data", "x"}}},
      {"write_text_file", {{"path", via + "/secret.md"}, {"data", "x"}, {"options", {{"atomic", true}}}}},
      {"write_text_file", {{"path", via + "/secret.md"}, {"data", "x"}, {"options", {{"append", true}}}}},
      {"write_text_file", {{"path", via + "/new.md"}, {"data", "x"}, {"options", {{"createNew", true}}}}},
      {"mkdir", {{"path", via + "/d"}, {"options", {{"recursive", true}}}}},
      {"remove", {{"path", via + "/secret.md"}}},
      {"rename", {{"oldPath", via + "/secret.md"}, {"newPath", t_ / "lib/stolen.md"}}},
  };
  for (const auto& [command, args] : cases) {
    auto r = call(command, args);
    // Single calls fail with the error, but batches succeed and carry it inside an item, so the
    // text is searched in whichever form came back.
    std::string text = r ? r->dump() : r.error();
    EXPECT_NE(text.find("forbidden path: "), std::string::npos) << command << ": " << text;
  }
  EXPECT_EQ(read_file(out + "/secret.md"), "secret");
  // Only secret.md may be there; a new file, a folder or a leftover temporary file would raise the
  // count.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out), {}), 1);
  EXPECT_FALSE(exists(t_ / "lib/stolen.md"));
}

TEST_F(FsCommands, ALinkSwappedInWhileThePageWorksNeverReachesOutside) {
  // One thread keeps swapping lib/sub between a folder and a link to a
  // folder outside; the page reads and writes through it all the while.
  std::string out = t_ / "outside";
  std::string sub = t_ / "lib/sub";
  std::filesystem::create_directories(out);
  write_file(out + "/n.md", "outside");
  std::filesystem::create_directories(sub);
  write_file(sub + "/n.md", "inside");
  // Atomic because the main thread sets it while the swapper reads it.
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    std::string real = t_ / "lib/sub-real";
    std::string link = t_ / "lib/sub-link";
    std::filesystem::create_symlink(out, link);
    // Each round moves the folder aside, puts the link in its place, then undoes both, so it ends
    // as it began. Between the renames the name sub is briefly absent, folder or link, which means
    // calls in the main thread may fail for that reason alone.
    while (!done) {
      ::rename(sub.c_str(), real.c_str());
      ::rename(link.c_str(), sub.c_str());
      ::rename(sub.c_str(), link.c_str());
      ::rename(real.c_str(), sub.c_str());
    }
  });
  int outside_reads = 0;
  for (int i = 0; i < 3000; ++i) {
    auto r = call("read_text_file", {{"path", sub + "/n.md"}});
    // A failed read is fine, since the swap can hit at any moment; what must not happen is a read
    // that returns the outside file's text.
    if (r && *r == "outside") ++outside_reads;
    (void)call("write_text_file", {{"path", sub + "/w" + std::to_string(i % 7) + ".md"}, {"data", "x"}});
    (void)call("write_text_file", {{"path", sub + "/n.md"}, {"data", "inside"}, {"options", {{"atomic", true}}}});
  }
  done = true;
  // The thread uses locals of this test by reference, so it must have ended before they go.
  // Destroying a thread that was not joined would also end the program.
  swapper.join();
  EXPECT_EQ(outside_reads, 0);
  EXPECT_EQ(read_file(out + "/n.md"), "outside");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out), {}), 1) << "files were created outside";
}

TEST_F(FsCommands, AHardLinkIsNeitherReadNorWrittenInPlace) {
  std::string out = t_ / "outside.md";
  std::string hard = t_ / "lib/hard.md";
  write_file(out, "secret");
  // Both names now mean the same file, and no path check can tell them apart. The refusal has to
  // come from the file's link count.
  ASSERT_EQ(::link(out.c_str(), hard.c_str()), 0);
  std::string refused = ": the file has more than one hard link";
  EXPECT_EQ(error_of("read_text_file", {{"path", hard}}), "failed to read " + hard + refused);
  EXPECT_EQ(error_of("write_text_file", {{"path", hard}, {"data", "x"}}), "failed to write " + hard + refused);
  EXPECT_EQ(error_of("write_text_file", {{"path", hard}, {"data", "x"}, {"options", {{"append", true}}}}),
            "failed to write " + hard + refused);
  EXPECT_EQ(read_file(out), "secret");
  // An atomic replace gives the name a file of its own.
  ASSERT_TRUE(call("write_text_file", {{"path", hard}, {"data", "mine"}, {"options", {{"atomic", true}}}}));
  EXPECT_EQ(read_file(hard), "mine");
  // The replacement left the old file untouched under its other name, where writing in place would
  // have changed both.
  EXPECT_EQ(read_file(out), "secret");
}

TEST_F(FsCommands, AFifoIsRefusedAtOnceAndNeverBlocksAWorker) {
  std::string fifo = t_ / "lib/pipe.md";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // An ordinary open of a FIFO for reading waits until someone opens it for writing, and nobody
  // does here. Code that lost this refusal would hang the test instead of failing it.
  EXPECT_EQ(error_of("read_text_file", {{"path", fifo}}), "failed to read " + fifo + ": not a regular file");
  EXPECT_EQ(error_of("read_file", {{"path", fifo}, {"options", {{"maxBytes", 10}}}}),
            "failed to read " + fifo + ": not a regular file");
  EXPECT_NE(error_of("write_text_file", {{"path", fifo}, {"data", "x"}}), "(succeeded)");
}

TEST_F(FsCommands, ListingsLeaveOutNamesThatAreNotUtf8) {
  write_file(t_ / "lib/caf\xC3\xA9.md", "a");
  write_file(t_ / "lib/bad\xFF.md", "b");
  auto listing = call("read_dir", {{"path", t_ / "lib"}});
  ASSERT_TRUE(listing) << listing.error();
  // By default the unreadable name is left out without a word, and the rest of the listing still
  // succeeds.
  ASSERT_EQ(listing->size(), 1U);
  EXPECT_EQ((*listing)[0]["name"], "caf\xC3\xA9.md");

  // Asked to, it says how many it left out, in a last entry with an empty name.
  write_file(t_ / "lib/Latin\xE4.md", "c");
  auto counted = call("read_dir", {{"path", t_ / "lib"}, {"options", {{"countSkipped", true}}}});
  ASSERT_TRUE(counted) << counted.error();
  // One readable name plus the closing count entry. Two names are skipped by now: FF is never
  // valid, and E4 starts a three-byte character that the dot after it breaks off.
  ASSERT_EQ(counted->size(), 2U);
  EXPECT_EQ((*counted)[0]["name"], "caf\xC3\xA9.md");
  EXPECT_EQ((*counted)[1], (Json{{"name", ""}, {"isDirectory", false}, {"isFile", false}, {"isSymlink", false}, {"skippedNames", 2}}));
  EXPECT_EQ(error_of("read_dir", {{"path", t_ / "lib"}, {"options", {{"countSkipped", "yes"}}}}).rfind("invalid args `options`", 0), 0U);
}

TEST_F(FsCommands, AnOverlongPathIsRefusedBeforeAnyWork) {
  std::string path = t_ / "lib";
  // Adds about 4 MB to the path, far past the limit of 4096 bytes. The expected errors leave the
  // path out, so they stay short.
  for (int i = 0; i < 2'000'000; ++i) path += "/a";
  EXPECT_EQ(error_of("stat", {{"path", path}}),
            "invalid args `path` for command `stat`: path is longer than 4096 bytes");
  EXPECT_EQ(error_of("watch", {{"paths", {path}}}),
            "invalid args `paths` for command `watch`: path is longer than 4096 bytes");
}

TEST_F(FsCommands, AnEndlessWatchDelayIsCutToTheLongest) {
  // The delay is close to 1e19, more than a signed 64-bit integer holds (about 9.2e18) but within
  // the unsigned range (about 1.8e19). It must be accepted with an id, not refused as a bad
  // option.
  auto id = call("watch", {{"paths", {t_ / "lib"}}, {"options", {{"delayMs", 1e19 - 1e5}}}});
  EXPECT_TRUE(id) << id.error();
}

}  // namespace
}  // namespace tarnel
