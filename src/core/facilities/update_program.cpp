#include "core/facilities/update_program.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <type_traits>
#include <vector>

#include "core/fs/fd.h"

namespace tarnel::updater {
namespace {

using fs::Fd;

// The ELF layout of this build: a program for another word size, byte
// order or processor does not run here, however well it is signed.
constexpr bool kWide = sizeof(void*) == 8;
using Ehdr = std::conditional_t<kWide, Elf64_Ehdr, Elf32_Ehdr>;
using Phdr = std::conditional_t<kWide, Elf64_Phdr, Elf32_Phdr>;
using Shdr = std::conditional_t<kWide, Elf64_Shdr, Elf32_Shdr>;
constexpr unsigned char kClass = kWide ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kByteOrder = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
#if defined(__x86_64__)
constexpr std::uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr std::uint16_t kMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr std::uint16_t kMachine = EM_386;
#elif defined(__arm__)
constexpr std::uint16_t kMachine = EM_ARM;
#elif defined(__riscv)
constexpr std::uint16_t kMachine = EM_RISCV;
#elif defined(__powerpc64__)
constexpr std::uint16_t kMachine = EM_PPC64;
#elif defined(__s390x__)
constexpr std::uint16_t kMachine = EM_S390;
#else
#error "the updater does not know this processor's ELF machine number"
#endif

constexpr std::size_t kCopyBuffer = std::size_t{256} * 1024;

Error not_runnable(const std::string& why) { return Error{"it " + why}; }

/// Whether [offset, offset + count * size) lies inside a file of `file_size` bytes.
bool inside(std::uint64_t offset, std::uint64_t count, std::uint64_t size, std::uint64_t file_size) {
  if (offset > file_size) return false;
  if (size != 0 && count > (file_size - offset) / size) return false;
  return true;
}

bool read_at(int fd, void* out, std::size_t size, std::uint64_t offset) {
  auto* bytes = static_cast<char*>(out);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

/// Copies what is left to read of `in` into `out`; 0 or the errno.
int copy_rest(int in, int out) {
  std::vector<char> buffer(kCopyBuffer);
  while (true) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    if (int e = fs::write_all(out, std::string_view(buffer.data(), static_cast<std::size_t>(n))); e != 0) return e;
  }
}

std::string folder_of(const std::string& program) {
  std::string dir = std::filesystem::path(program).parent_path().string();
  return dir.empty() ? "." : dir;
}

void flush_folder(const std::string& dir) {
  Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder) ::fsync(folder.get());
}

}  // namespace

Status check_executable(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return not_runnable("is not a regular file");
  auto size = static_cast<std::uint64_t>(st.st_size);
  Ehdr header{};
  if (size < 4 || !read_at(fd, &header, std::min<std::uint64_t>(size, sizeof header), 0) ||
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
    return not_runnable("is not a program for Linux (no ELF header)");
  }
  if (size < sizeof header) return not_runnable("is cut short");
  if (header.e_ident[EI_CLASS] != kClass) {
    return not_runnable(std::string("is built for ") + (kWide ? "32" : "64") + "-bit systems");
  }
  if (header.e_ident[EI_DATA] != kByteOrder) return not_runnable("is built for another byte order");
  if (header.e_ident[EI_VERSION] != EV_CURRENT || header.e_version != EV_CURRENT ||
      header.e_ehsize != sizeof(Ehdr)) {
    return not_runnable("has a damaged ELF header");
  }
  if (header.e_machine != kMachine) return not_runnable("is built for another processor");
  if (header.e_type != ET_EXEC && header.e_type != ET_DYN) return not_runnable("is not an executable program");
  if (header.e_phentsize != sizeof(Phdr) || header.e_phnum == 0 || header.e_phnum == PN_XNUM) {
    return not_runnable("has a damaged ELF header");
  }
  if (!inside(header.e_phoff, header.e_phnum, sizeof(Phdr), size)) return not_runnable("is cut short");
  std::vector<Phdr> segments(header.e_phnum);
  if (!read_at(fd, segments.data(), segments.size() * sizeof(Phdr), header.e_phoff)) return not_runnable("is cut short");
  bool loads = false;
  for (const auto& segment : segments) {
    if (segment.p_type != PT_LOAD && segment.p_type != PT_INTERP) continue;
    loads = loads || segment.p_type == PT_LOAD;
    if (!inside(segment.p_offset, 1, segment.p_filesz, size)) return not_runnable("is cut short");
  }
  if (!loads) return not_runnable("is not an executable program");
  // The section table sits at the end of the file: a copy cut anywhere
  // after the loaded segments loses it.
  if (header.e_shoff != 0) {
    if (header.e_shentsize != sizeof(Shdr)) return not_runnable("has a damaged ELF header");
    std::uint64_t sections = header.e_shnum == 0 ? 1 : header.e_shnum;
    if (!inside(header.e_shoff, sections, sizeof(Shdr), size)) return not_runnable("is cut short");
  }
  return ok_status();
}

Status check_executable_file(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return Error{"it cannot be read: " + std::string(std::strerror(errno))};
  return check_executable(fd.get());
}

std::string previous_program_path(const std::string& program) {
  return folder_of(program) + "/." + std::filesystem::path(program).filename().string() + ".previous";
}

Status keep_previous_program(const std::string& program) {
  std::string previous = previous_program_path(program);
  struct stat st {};
  if (::lstat(previous.c_str(), &st) == 0) return ok_status();
  if (::lstat(program.c_str(), &st) != 0) return errno == ENOENT ? ok_status() : Status(Error{std::strerror(errno)});
  if (!S_ISREG(st.st_mode)) return Error{program + " is not a regular file"};
  if (::link(program.c_str(), previous.c_str()) == 0) return ok_status();
  // Some file systems have no hard links: a copy under a temporary name,
  // renamed into place once complete, serves the same.
  Fd in(::open(program.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in) return Error{std::strerror(errno)};
  std::string temp = previous + "-XXXXXX";
  Fd out(::mkostemp(temp.data(), O_CLOEXEC));
  if (!out) return Error{std::strerror(errno)};
  int e = copy_rest(in.get(), out.get());
  if (e == 0 && (::fchmod(out.get(), st.st_mode & 07777) != 0 || ::fsync(out.get()) != 0)) e = errno;
  if (e == 0) e = out.close();
  if (e == 0 && ::rename(temp.c_str(), previous.c_str()) != 0) e = errno;
  if (e != 0) {
    ::unlink(temp.c_str());
    return Error{std::strerror(e)};
  }
  return ok_status();
}

bool restore_previous_program(const std::string& program) {
  std::string previous = previous_program_path(program);
  if (::rename(previous.c_str(), program.c_str()) != 0) return false;
  flush_folder(folder_of(program));
  return true;
}

void forget_previous_program(const std::string& program) { ::unlink(previous_program_path(program).c_str()); }

Status restart_program(const std::string& program, const RestartSteps& steps) {
  auto failed = [&program](const std::string& why) -> Status {
    std::string text = "Tarnel could not be restarted: " + why;
    if (restore_previous_program(program)) text += ". The version that was running has been put back.";
    return Error{text};
  };
  struct stat st {};
  if (::stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(program.c_str(), X_OK) != 0) {
    return failed(program + " is not a program that can be run");
  }
  if (auto runnable = check_executable_file(program); !runnable) {
    return failed(program + " is not a program that can be run: " + runnable.error());
  }
  if (steps.release) steps.release();
  int e = steps.exec ? steps.exec() : ENOEXEC;
  if (steps.reclaim) steps.reclaim();
  return failed(std::strerror(e));
}

}  // namespace tarnel::updater
