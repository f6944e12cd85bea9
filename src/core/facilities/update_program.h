// The installed program's side of an update: what may replace it, the copy
// of the program an update replaced, and the restart into the new one.
//
// An update renames a new file over the program only once that file is an
// executable of this machine. The program it replaces is kept beside it
// (hidden, ".<name>.previous") until a process of the new program has
// started, so a restart whose exec fails can put it back: the install is
// never left with a program that cannot start.
#pragma once

#include <functional>
#include <string>

#include "core/base/result.h"

namespace tarnel::updater {

/// Ok when the open file `fd` (`size` bytes) is an executable that this
/// machine runs: an ELF file of this build's class, byte order and
/// processor, an executable or position-independent program (not an object
/// file, core dump or damaged header), whose program headers, loaded
/// segments and section table lie inside the file (a truncated copy does
/// not). Otherwise the reason, in a person's words ("it is built for
/// another processor").
Status check_executable(int fd);

/// The same for the file at `path`; the reason follows the path's name.
Status check_executable_file(const std::string& path);

/// Where the program an update replaced is kept: ".<name>.previous" in the
/// program's folder.
std::string previous_program_path(const std::string& program);

/// Keeps the program at `program` as its previous copy, unless a copy is
/// kept already (that one is what the running process was started from):
/// a hard link, or a copy where the file system has none. Ok also when
/// there is no program to keep.
Status keep_previous_program(const std::string& program);

/// Puts the kept copy back over `program`; whether there was one.
bool restore_previous_program(const std::string& program);

/// Removes the kept copy: the program it stood in for has started.
void forget_previous_program(const std::string& program);

/// What a restart does beside checking and restoring files.
struct RestartSteps {
  /// Gives up what the new process must own (the bus name) before the exec.
  std::function<void()> release;
  /// Executes the program; returns only when that failed, with its errno.
  std::function<int()> exec;
  /// Takes back what `release` gave up, so this process stays whole.
  std::function<void()> reclaim;
};

/// Restarts into `program`: the program is checked first (a regular,
/// executable file that check_executable accepts), then `release`, then
/// `exec`. When the check or the exec fails, `reclaim` runs (after a
/// release), the kept previous program is put back and the failure is
/// returned; this process carries on as before.
Status restart_program(const std::string& program, const RestartSteps& steps);

}  // namespace tarnel::updater
