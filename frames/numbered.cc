// Numbered file names: the one %d or %0Nd field of a name, and a sequence's numbers found by
// looking for its files from 0 or 1 on.
#include "frames/numbered.h"

#include <sys/stat.h>

#include <cstdio>

namespace mav {

namespace {

// Frames a sequence may have; the search stops there.
constexpr long most_frames = 1000000;

bool exists(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

// Splits the name around its field: "f%03d.png" gives before "f", width 3, after ".png". A %%
// becomes a plain %, and a second field or any other use of % yields nullopt.
std::optional<NumberedName> numbered_name(const std::string& name) {
  NumberedName n;
  bool found = false;
  std::string* part = &n.before;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '%') {
      *part += name[i];
      continue;
    }
    if (i + 1 < name.size() && name[i + 1] == '%') {
      *part += '%';
      ++i;
      continue;
    }
    if (found) return std::nullopt;
    size_t j = i + 1;
    int width = 0;
    if (j < name.size() && name[j] == '0') {
      ++j;
      // One digit from 1 to 9 must follow the 0, so %0d and %012d are refused.
      if (j >= name.size() || name[j] < '1' || name[j] > '9') return std::nullopt;
      width = name[j++] - '0';
    }
    if (j >= name.size() || name[j] != 'd') return std::nullopt;
    n.width = width;
    found = true;
    part = &n.after;
    i = j;
  }
  if (!found) return std::nullopt;
  return n;
}

std::string frame_name(const NumberedName& n, long k) {
  char digits[32];
  // The width is a minimum: with width 3, 7 gives "007" and 1000 gives "1000".
  std::snprintf(digits, sizeof digits, "%0*ld", n.width, k);
  return n.before + digits + n.after;
}

std::string numbered_output(const std::string& name, long k) {
  if (auto n = numbered_name(name)) return frame_name(*n, k);
  const size_t slash = name.find_last_of("/\\");
  const size_t dot = name.find_last_of('.');
  // A dot inside a directory name is no extension: for k = 7, "out.png" gives "out0007.png" and
  // "a.b/out" gives "a.b/out0007".
  const bool extension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  NumberedName n;
  n.before = extension ? name.substr(0, dot) : name;
  n.after = extension ? name.substr(dot) : "";
  n.width = 4;
  return frame_name(n, k);
}

Sequence find_sequence(const NumberedName& n) {
  Sequence s;
  s.name = n;
  // Counting stops at the first gap: files 0, 1 and 3 make two frames. With neither 0 nor 1
  // present the count stays 0.
  s.first = exists(frame_name(n, 0)) ? 0 : 1;
  while (s.count < most_frames && exists(frame_name(n, s.first + s.count))) ++s.count;
  return s;
}

}  // namespace mav
