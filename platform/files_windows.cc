// The file seam on Windows: 64-bit positions through the C runtime's _fseeki64/_ftelli64, the
// same-file test by volume serial number and file index, which stay the same through any name
// of a file (another spelling, a hard link, a symbolic link), and scratch files that the system
// deletes when their handle closes.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>

#include "platform/files.h"

namespace mav {

bool seek_file(std::FILE* f, file_offset pos) { return _fseeki64(f, pos, SEEK_SET) == 0; }

file_offset tell_file(std::FILE* f) { return _ftelli64(f); }

file_offset file_length(std::FILE* f) {
  const file_offset here = _ftelli64(f);
  if (here < 0 || _fseeki64(f, 0, SEEK_END) != 0) return -1;
  const file_offset end = _ftelli64(f);
  return _fseeki64(f, here, SEEK_SET) == 0 ? end : -1;
}

namespace {

bool identity(HANDLE h, BY_HANDLE_FILE_INFORMATION& info) {
  return h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info) != 0;
}

}  // namespace

bool same_file(const char* name, std::FILE* f) {
  if (f == nullptr) return false;
  BY_HANDLE_FILE_INFORMATION open_info{}, named_info{};
  if (!identity(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f))), open_info)) return false;
  // Opened only to ask who it is: no access rights, and no sharing refused to anyone.
  HANDLE named = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  bool same = identity(named, named_info) && named_info.dwVolumeSerialNumber == open_info.dwVolumeSerialNumber &&
              named_info.nFileIndexHigh == open_info.nFileIndexHigh &&
              named_info.nFileIndexLow == open_info.nFileIndexLow;
  CloseHandle(named);
  return same;
}

// The C runtime has no file on memory: the bytes go to a temporary file, removed when closed.
std::FILE* open_memory_file(const void* data, size_t size) {
  std::FILE* f = std::tmpfile();
  if (!f) return nullptr;
  if (std::fwrite(data, 1, size, f) != size || std::fseek(f, 0, SEEK_SET) != 0) {
    std::fclose(f);
    return nullptr;
  }
  return f;
}

std::FILE* open_scratch_file(file_offset) {
  char dir[MAX_PATH + 1];
  const DWORD n = GetTempPathA(sizeof dir, dir);
  if (n == 0 || n > sizeof dir) return nullptr;
  char name[MAX_PATH];
  // Makes an empty file of a new name, opened again below to be deleted on close: the system
  // removes it when the handle closes, however the process ends.
  if (GetTempFileNameA(dir, "mav", 0, name) == 0) return nullptr;
  HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DeleteFileA(name);
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return nullptr;
  }
  std::FILE* f = _fdopen(fd, "w+b");
  if (!f) _close(fd);
  return f;
}

std::FILE* open_memory_output(MemoryOutput& m) {
  char* name = _tempnam(nullptr, "mav");
  if (!name) return nullptr;
  std::snprintf(m.path, sizeof m.path, "%s", name);
  std::free(name);
  return std::fopen(m.path, "wb");
}

std::vector<uint8_t> memory_output_bytes(MemoryOutput& m) {
  std::vector<uint8_t> bytes;
  std::FILE* f = m.path[0] ? std::fopen(m.path, "rb") : nullptr;
  if (!f) return bytes;
  uint8_t block[65536];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) bytes.insert(bytes.end(), block, block + n);
  std::fclose(f);
  return bytes;
}

MemoryOutput::~MemoryOutput() {
  if (path[0]) std::remove(path);
}

// A device such as NUL has no file index, so the same-file test already leaves the sinks out.
bool same_file_keeping_writes(const char* name, std::FILE* f) { return same_file(name, f); }

}  // namespace mav
