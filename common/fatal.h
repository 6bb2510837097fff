// How a run reports. Messages go to the run's console, a sink its caller hands in (nowhere
// by default); every failure is a Failure value thrown up to the edge of the library, which
// hands it to its caller. Nothing here prints by itself or ends the process.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>

namespace mav {

struct RunState;

// The kind of a failure; the values are the library's status codes (include/mav.h).
enum class ErrorCode : int {
  ok = 0,
  options = 1,    // an option out of range, or options that cannot be combined
  input = 2,      // an input that is damaged, not supported, or does not fit the others
  file = 3,       // a file that cannot be opened, created or written
  memory = 4,     // memory could not be had
  cancelled = 5,  // the caller stopped the run (Escape in the program)
};

// One failure: its kind and the message text as the program prints it.
struct Failure {
  ErrorCode status = ErrorCode::input;
  std::string text;    // without the program's "ERROR: " prefix
  bool plain = false;  // the program prints the text alone, without the prefix
};

// Where a run's messages go: write(user, text, n) for each piece; nowhere when write is null.
struct Console {
  void (*write)(void* user, const char* text, size_t n) = nullptr;
  void* user = nullptr;
};
// A console that writes to f (which must outlive it).
Console file_console(std::FILE* f);
// Hands text[0..n-1] to c.
void put(const Console& c, const char* text, size_t n);

// The formatted message as a Failure of kind `status` (ErrorCode::input without one), thrown.
[[noreturn]] void error(RunState& r, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] void error(RunState& r, ErrorCode status, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// A failure whose text the program prints without the "ERROR: " prefix.
[[noreturn]] void fail_plain(ErrorCode status, const char* text);

// Formatted message on console c (run_state.h has the same on a run's console).
void say(const Console& c, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void vsay(const Console& c, const char* fmt, va_list ap) __attribute__((format(printf, 2, 0)));

}  // namespace mav
