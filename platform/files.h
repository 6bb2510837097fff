// The seam between the program and the operating system's files: 64-bit positions in an open
// file and the test whether a file name and an open file are the same file. Everything the
// readers and the driver need beyond standard C++ goes through here; files_posix.cc holds the
// POSIX version, and a port to another system supplies these few functions.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace mav {

// A byte position in a file, from its start; 64 bits whatever the size of long.
using file_offset = int64_t;

// Moves f to byte `pos` from the start; false when the system refuses.
bool seek_file(std::FILE* f, file_offset pos);
// The current byte position of f, or -1 when it cannot be told.
file_offset tell_file(std::FILE* f);
// The length of the file that f is open on, f left where it was; -1 when it cannot be told
// (a pipe).
file_offset file_length(std::FILE* f);
// True when the file called `name` exists and is the file that f is open on (the same file
// through another name or link counts too). False for a null f or a name that does not exist.
bool same_file(const char* name, std::FILE* f);
// A file open for reading on the `size` bytes at `data` (which must outlive it), or null.
std::FILE* open_memory_file(const void* data, size_t size);
// A new empty file open for writing and reading back, binary, that no name reaches and that
// the system removes once it is closed or the process ends (in the folder TMPDIR names on
// POSIX, /tmp without it; Windows' folder for temporary files), for at most `size` bytes; null
// when none can be made, or the process may not write a file that long (a file size limit),
// and in the browser, whose files are memory.
std::FILE* open_scratch_file(file_offset size);

// An output file whose bytes are kept in memory: open_memory_output opens it for writing (null
// when it cannot be had); once it has been closed, memory_output_bytes gives what was written.
struct MemoryOutput {
  char* buffer = nullptr;
  size_t size = 0;
  char path[512] = {};  // where the system has no file on memory: a temporary file
  MemoryOutput() = default;
  MemoryOutput(const MemoryOutput&) = delete;
  MemoryOutput& operator=(const MemoryOutput&) = delete;
  ~MemoryOutput();
};
std::FILE* open_memory_output(MemoryOutput& m);
std::vector<uint8_t> memory_output_bytes(MemoryOutput& m);

// The same, and the file keeps what is written to it: a file, a pipe, a socket or a terminal,
// but not a sink such as /dev/null.
bool same_file_keeping_writes(const char* name, std::FILE* f);

}  // namespace mav
