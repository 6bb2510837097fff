// The run's console and its failures: formatting into a string, then the caller's sink or a
// thrown Failure.
#include "common/fatal.h"

#include <cstdarg>
#include <string_view>

namespace mav {

namespace {

__attribute__((format(printf, 1, 0))) std::string format(const char* fmt, va_list ap) {
  char small[256];
  va_list again;
  va_copy(again, ap);
  const int n = std::vsnprintf(small, sizeof small, fmt, ap);
  std::string s;
  if (n < 0) {
    va_end(again);
    return s;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    s.assign(small, static_cast<size_t>(n));
  } else {
    s.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(s.data(), s.size(), fmt, again);
    s.resize(static_cast<size_t>(n));
  }
  va_end(again);
  return s;
}

void write_file(void* user, const char* text, size_t n) { std::fwrite(text, 1, n, static_cast<std::FILE*>(user)); }

// Without a kind of its own, a message about memory is a memory failure and one about a file
// that cannot be opened a file failure.
ErrorCode kind_of(const char* fmt) {
  const std::string_view m(fmt);
  if (m.starts_with("Failed to allocate") || m.starts_with("Unable to allocate")) return ErrorCode::memory;
  if (m.starts_with("Cannot open")) return ErrorCode::file;
  return ErrorCode::input;
}

}  // namespace

Console file_console(std::FILE* f) { return Console{write_file, f}; }

void put(const Console& c, const char* text, size_t n) {
  if (c.write && n > 0) c.write(c.user, text, n);
}

void error(RunState&, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  Failure f{kind_of(fmt), format(fmt, ap), false};
  va_end(ap);
  throw f;
}

void error(RunState&, ErrorCode status, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  Failure f{status, format(fmt, ap), false};
  va_end(ap);
  throw f;
}

void fail_plain(ErrorCode status, const char* text) { throw Failure{status, text, true}; }

void vsay(const Console& c, const char* fmt, va_list ap) {
  const std::string s = format(fmt, ap);
  put(c, s.data(), s.size());
}

void say(const Console& c, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsay(c, fmt, ap);
  va_end(ap);
}

}  // namespace mav
