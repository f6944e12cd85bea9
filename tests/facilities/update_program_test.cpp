/*
 * Feeds the updater real programs of this machine and damaged copies of them and checks the exact
 * words of each refusal, then installs, restarts and restores in a temporary folder. The first
 * test makes its bad inputs by changing one header field or segment value of a good program and
 * passes each through a file on disk. The later tests start from an old program with a new one
 * unpacked beside it, and look at what stands at the program's path and at the kept copy's path
 * after each step. Their order counts: a restart can put back only what an earlier install kept.
 */
#include "core/facilities/update_program.h"

#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/facilities/update_package.h"
#include "facilities/temp_dir.h"

namespace tarnel {
namespace {

using testing::TempDir;

// Real programs of the machine the tests run on.
std::vector<std::string> system_programs() {
  // A path that does not resolve is left out, so the result can be empty. Callers need at least
  // one entry: the first test asserts it, and Installed takes front(), which is undefined on an
  // empty vector.
  std::vector<std::string> out;
  for (const char* path : {"/bin/true", "/bin/sh", "/usr/bin/env"}) {
    std::error_code ec;
    auto real = std::filesystem::canonical(path, ec);
    if (!ec) out.push_back(testing::read_file(real));
  }
  return out;
}

// The check takes a path and not bytes, so the bytes go to a file first. The folder is a local of
// this call and outlives the check made in it.
Status check_bytes(const std::string& bytes) {
  TempDir dir;
  testing::write_file(dir / "program", bytes);
  return updater::check_executable_file(dir / "program");
}

// The string comes in by value, so the caller's good program stays as it was for the next case.
// The header is copied out and back with memcpy because a string's buffer promises no alignment
// for an Ehdr. The bytes must hold at least a whole header.
std::string with_header(std::string bytes, const std::function<void(ElfW(Ehdr)&)>& change) {
  ElfW(Ehdr) header{};
  std::memcpy(&header, bytes.data(), sizeof header);
  change(header);
  std::memcpy(bytes.data(), &header, sizeof header);
  return bytes;
}

// Runs the change on every program header, so a change meant for one kind of segment has to test
// p_type itself. Entry i lies at e_phoff + i * sizeof(Phdr): with a table at 64 and 56-byte
// entries, the third is at 64 + 2 * 56 = 176. Nothing here checks bounds, so the input must be an
// intact program.
std::string with_segments(std::string bytes, const std::function<void(ElfW(Phdr)&)>& change) {
  ElfW(Ehdr) header{};
  std::memcpy(&header, bytes.data(), sizeof header);
  for (std::size_t i = 0; i < header.e_phnum; ++i) {
    ElfW(Phdr) segment{};
    std::size_t at = header.e_phoff + i * sizeof segment;
    std::memcpy(&segment, bytes.data() + at, sizeof segment);
    change(segment);
    std::memcpy(bytes.data() + at, &segment, sizeof segment);
  }
  return bytes;
}

TEST(UpdateProgram, AcceptsOnlyExecutablesOfThisMachine) {
  auto programs = system_programs();
  // With no program found the loop below would run zero times and the test would pass without
  // checking anything.
  ASSERT_FALSE(programs.empty());
#if defined(__aarch64__)
  const std::uint16_t other_machine = EM_X86_64;
#else
  const std::uint16_t other_machine = EM_AARCH64;
#endif
  for (const auto& program : programs) {
    SCOPED_TRACE(program.size());
    EXPECT_TRUE(check_bytes(program).ok());
    // Bytes after the end of the program must not matter: a file may be longer than its headers
    // call for, but not shorter.
    EXPECT_TRUE(check_bytes(program + "\ntrailing bytes a loader ignores\n").ok());
    // Each way a signed file can fail to be a program that runs here.
    struct Case {
      const char* name;
      std::string bytes;
      // Compared word for word, so a variant that is refused on some other ground fails its case
      // too.
      const char* reason;
    } cases[] = {
        {"a shell script", "#!/bin/sh\necho new\n", "it is not a program for Linux (no ELF header)"},
        {"an empty file", "", "it is not a program for Linux (no ELF header)"},
        {"a gzip stream", "\x1f\x8b\x08rest", "it is not a program for Linux (no ELF header)"},
        {"the magic alone", program.substr(0, 4), "it is cut short"},
        {"the other word size",
         with_header(program, [](auto& h) { h.e_ident[EI_CLASS] = sizeof(void*) == 8 ? ELFCLASS32 : ELFCLASS64; }),
         sizeof(void*) == 8 ? "it is built for 32-bit systems" : "it is built for 64-bit systems"},
        {"the other byte order",
         with_header(program, [](auto& h) { h.e_ident[EI_DATA] = h.e_ident[EI_DATA] == ELFDATA2LSB ? ELFDATA2MSB : ELFDATA2LSB; }),
         "it is built for another byte order"},
        {"another processor", with_header(program, [&](auto& h) { h.e_machine = other_machine; }),
         "it is built for another processor"},
        {"an object file", with_header(program, [](auto& h) { h.e_type = ET_REL; }), "it is not an executable program"},
        {"a core dump", with_header(program, [](auto& h) { h.e_type = ET_CORE; }), "it is not an executable program"},
        {"no loaded segment",
         with_segments(program, [](auto& p) { p.p_type = p.p_type == PT_LOAD ? PT_NULL : p.p_type; }),
         "it is not an executable program"},
        {"an unknown ELF version", with_header(program, [](auto& h) { h.e_version = 0; }), "it has a damaged ELF header"},
        {"a header of another size", with_header(program, [](auto& h) { h.e_ehsize = 0x10; }),
         "it has a damaged ELF header"},
        {"segment entries of another size", with_header(program, [](auto& h) { ++h.e_phentsize; }),
         "it has a damaged ELF header"},
        {"no program headers", with_header(program, [](auto& h) { h.e_phnum = 0; }), "it has a damaged ELF header"},
        {"program headers past the end", with_header(program, [&](auto& h) { h.e_phoff = program.size() - 8; }),
         "it is cut short"},
        {"sections past the end", with_header(program, [&](auto& h) { h.e_shoff = program.size(); }),
         "it is cut short"},
        {"a segment past the end",
         with_segments(program, [](auto& p) { p.p_filesz = p.p_type == PT_LOAD ? p.p_filesz + (1U << 30) : p.p_filesz; }),
         "it is cut short"},
    };
    // Each altered program differs from the good one in a single respect. For example, e_phoff =
    // size - 8 leaves 8 bytes for a table whose entries are larger, and 1U << 30 added to p_filesz
    // moves the end of a loaded segment 1 GiB further on.
    for (const auto& c : cases) {
      auto refused = check_bytes(c.bytes);
      ASSERT_FALSE(refused.ok()) << c.name;
      EXPECT_EQ(refused.error(), c.reason) << c.name;
    }
    // A download or copy cut short, wherever it stopped.
    std::mt19937 random(static_cast<unsigned>(program.size()));
    // The generator is seeded with the program's size, so the same program is cut at the same
    // places in every run and a failure can be repeated.
    for (int i = 0; i < 40; ++i) {
      // The first round drops just the last byte, the hardest cut to notice. The others keep 0 to
      // size - 1 bytes, so the whole program never comes up.
      std::size_t cut = i == 0 ? program.size() - 1 : random() % program.size();
      auto refused = check_bytes(program.substr(0, cut));
      // The reason is left open because it depends on the cut: as the cases above show, zero bytes
      // count as no ELF header and the four magic bytes as cut short.
      EXPECT_FALSE(refused.ok()) << "cut after " << cut << " of " << program.size() << " bytes";
    }
  }
}

// An installed program ("old"), and a real program to install over it.
struct Installed {
  // Members are initialised in the order they are declared, so dir has to stay ahead of program,
  // which is built from it.
  TempDir dir;
  std::string program = dir / "tarnel";
  // Plain text on purpose: it can be told from any real program, and it cannot itself pass the
  // check for an executable, which the second restart below depends on.
  std::string old_program = "the program that runs now";
  std::string new_program = system_programs().front();

  Installed() {
    testing::write_file(program, old_program);
    ::chmod(program.c_str(), 0755);
    testing::write_file(dir / "unpacked", new_program);
  }
  // May be called again on the same object: the test with two updates needs the unpacked file to
  // be still there after the first install.
  Status install() { return updater::install_program(dir / "unpacked", program); }
};

TEST(UpdateProgram, AnInstallOfAProgramThatCannotRunHereReplacesNothing) {
  Installed inst;
  testing::write_file(inst.dir / "unpacked", "#!/bin/sh\necho new\n");
  auto refused = inst.install();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), std::string(updater::kNotRunnableHere) + "it is not a program for Linux (no ELF header)");
  EXPECT_EQ(testing::read_file(inst.program), inst.old_program);
  EXPECT_FALSE(testing::exists(updater::previous_program_path(inst.program)));
  // The two entries are the program and the unpacked file. A temporary file or a kept copy would
  // make it three.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(inst.dir.path()), {}), 2) << "a sibling was left";
}

TEST(UpdateProgram, ARestartWhoseExecFailsPutsTheRunningProgramBackAndCarriesOn) {
  Installed inst;
  ASSERT_TRUE(inst.install().ok());
  // Shows that the new program really was in place, so finding the old one later proves that it
  // was put back.
  ASSERT_EQ(testing::read_file(inst.program), inst.new_program);
  std::vector<std::string> steps;
  updater::RestartSteps restart{[&] { steps.emplace_back("release"); },
                                [&] {
                                  // A successful exec does not return, so coming back with an
                                  // errno value stands for failure.
                                  steps.emplace_back("exec");
                                  return ENOEXEC;
                                },
                                [&] { steps.emplace_back("reclaim"); }};
  auto failed = updater::restart_program(inst.program, restart);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Tarnel could not be restarted: " + std::string(std::strerror(ENOEXEC)) +
                                ". The version that was running has been put back.");
  // What the process holds is given up before the exec and taken back only once the exec has
  // failed.
  EXPECT_EQ(steps, (std::vector<std::string>{"release", "exec", "reclaim"}));
  EXPECT_EQ(testing::read_file(inst.program), inst.old_program);
  // Putting the old program back uses up the kept copy, which sets up the second restart below.
  EXPECT_FALSE(testing::exists(updater::previous_program_path(inst.program)));

  // Without a kept copy there is nothing to put back; the program stays.
  failed = updater::restart_program(inst.program, restart);
  ASSERT_FALSE(failed.ok());
  // The program is now the old plain text, so the check refuses it, and the message lacks the
  // sentence about putting a version back.
  EXPECT_EQ(failed.error(), "Tarnel could not be restarted: " + inst.program + " is not a program that can be run: " +
                                "it is not a program for Linux (no ELF header)");
  EXPECT_EQ(testing::read_file(inst.program), inst.old_program);
}

TEST(UpdateProgram, ARestartIntoAProgramDamagedSinceItsInstallGivesNothingUp) {
  Installed inst;
  ASSERT_TRUE(inst.install().ok());
  ::truncate(inst.program.c_str(), static_cast<off_t>(inst.new_program.size() / 2));
  // Half of the file is gone but its ELF header is intact, so the damage shows only against the
  // sizes the header gives. All three steps set this one flag, so it stays false only if the check
  // comes before any of them.
  bool gave_up = false;
  updater::RestartSteps restart{[&] { gave_up = true; }, [&] {
                                  gave_up = true;
                                  return 0;
                                },
                                [&] { gave_up = true; }};
  auto failed = updater::restart_program(inst.program, restart);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Tarnel could not be restarted: " + inst.program +
                                " is not a program that can be run: it is cut short. The version that was running "
                                "has been put back.");
  EXPECT_FALSE(gave_up);
  EXPECT_EQ(testing::read_file(inst.program), inst.old_program);
}

TEST(UpdateProgram, TheKeptCopyIsTheProgramThatWasRunningUntilANewProcessStarts) {
  Installed inst;
  ASSERT_TRUE(inst.install().ok());
  // A second update before any restart: the copy kept is still the
  // program this process was started from.
  ASSERT_TRUE(inst.install().ok());
  std::string previous = updater::previous_program_path(inst.program);
  EXPECT_EQ(previous, inst.dir / ".tarnel.previous");
  // Had the second install kept what it replaced, this would be the new program, which this
  // process never ran.
  EXPECT_EQ(testing::read_file(previous), inst.old_program);
  struct stat st {};
  ASSERT_EQ(::stat(previous.c_str(), &st), 0);
  // The mask drops the file type bits. 0755 is the mode Installed gave the old program, so the
  // kept copy can be run if it is put back.
  EXPECT_EQ(st.st_mode & 0777, 0755U);
  updater::forget_previous_program(inst.program);
  EXPECT_FALSE(testing::exists(previous));
  // With the copy gone, restoring reports false and must leave the installed program alone.
  EXPECT_FALSE(updater::restore_previous_program(inst.program));
  EXPECT_EQ(testing::read_file(inst.program), inst.new_program);
}

}  // namespace
}  // namespace tarnel
