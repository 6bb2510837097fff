// The fuzz input as a read-only stream, and a console that drops what it is given, for the
// reader targets.
#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

#include "common/fatal.h"

namespace mav::fuzz {

inline Console null_console() { return Console{}; }

// A copy of the bytes opened for reading (an empty input as an empty file); f is null when
// the stream cannot be made. Closed at the end of its scope.
struct MemoryFile {
  std::vector<uint8_t> bytes;
  std::FILE* f = nullptr;
  MemoryFile(const uint8_t* data, size_t size) : bytes(data, data + size) {
    f = size ? fmemopen(bytes.data(), size, "rb") : std::fopen("/dev/null", "rb");
  }
  ~MemoryFile() {
    if (f) std::fclose(f);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
};

}  // namespace mav::fuzz
