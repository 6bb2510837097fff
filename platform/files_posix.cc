// The file seam on POSIX systems: fseeko/ftello with a 64-bit off_t, the same-file tests by
// device and inode number (and by file type for the one that keeps writes), and scratch files
// without a name.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/files.h"

namespace mav {

bool seek_file(std::FILE* f, file_offset pos) { return fseeko(f, static_cast<off_t>(pos), SEEK_SET) == 0; }

file_offset tell_file(std::FILE* f) { return static_cast<file_offset>(ftello(f)); }

file_offset file_length(std::FILE* f) {
  const off_t here = ftello(f);
  if (here < 0 || fseeko(f, 0, SEEK_END) != 0) return -1;
  const off_t end = ftello(f);
  return fseeko(f, here, SEEK_SET) == 0 ? static_cast<file_offset>(end) : -1;
}

bool same_file(const char* name, std::FILE* f) {
  if (f == nullptr) return false;
  struct stat a {
  }, b{};
  if (stat(name, &a) != 0 || fstat(fileno(f), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::FILE* open_memory_file(const void* data, size_t size) {
  // fmemopen refuses an empty buffer; an empty file reads the same.
  static const char nothing[1] = {0};
  if (size == 0) {
    std::FILE* f = fmemopen(const_cast<char*>(nothing), 1, "rb");
    if (f) std::fgetc(f);
    return f;
  }
  return fmemopen(const_cast<void*>(data), size, "rb");
}

std::FILE* open_scratch_file(file_offset size) {
#ifdef __EMSCRIPTEN__
  (void)size;
  return nullptr;
#else
  // Writing past the limit would end the process (SIGXFSZ).
  struct rlimit limit {};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      (size < 0 || static_cast<uint64_t>(size) > static_cast<uint64_t>(limit.rlim_cur)))
    return nullptr;
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || *dir == '\0') dir = "/tmp";
  int fd = -1;
#ifdef O_TMPFILE
  // Linux makes the file without a name at all; some file systems cannot.
  fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
  if (fd < 0) {
    // A name for the moment between making the file and removing its name.
    std::string name = std::string(dir) + "/mav-XXXXXX";
    fd = mkstemp(name.data());
    if (fd < 0) return nullptr;
    if (unlink(name.c_str()) != 0 || fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
      close(fd);
      return nullptr;
    }
  }
  std::FILE* f = fdopen(fd, "w+b");
  if (!f) close(fd);
  return f;
#endif
}

std::FILE* open_memory_output(MemoryOutput& m) { return open_memstream(&m.buffer, &m.size); }

std::vector<uint8_t> memory_output_bytes(MemoryOutput& m) {
  const auto* p = reinterpret_cast<const uint8_t*>(m.buffer);
  return p ? std::vector<uint8_t>(p, p + m.size) : std::vector<uint8_t>{};
}

MemoryOutput::~MemoryOutput() { std::free(buffer); }

bool same_file_keeping_writes(const char* name, std::FILE* f) {
  if (!same_file(name, f)) return false;
  struct stat a {};
  if (fstat(fileno(f), &a) != 0) return false;
  return S_ISREG(a.st_mode) || S_ISFIFO(a.st_mode) || S_ISSOCK(a.st_mode) || isatty(fileno(f));
}

}  // namespace mav
