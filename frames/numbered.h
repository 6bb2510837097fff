// Numbered file names for frame sequences: a name with one printf field, %d or %0Nd
// ("depth%04d.png"), the name of frame number k, and the numbers of a sequence on disk.
#pragma once
#include <optional>
#include <string>

namespace mav {

// A name split at its one number field; "%%" elsewhere stands for "%".
struct NumberedName {
  std::string before, after;
  int width = 0;  // N of %0Nd: at least that many digits, zeros first; 0 for %d
};

// The field of `name` when it has exactly one %d or %0Nd (N from 1 to 9) and no other "%"
// but "%%"; nothing otherwise (a plain name).
std::optional<NumberedName> numbered_name(const std::string& name);
// The name of number k (0 or more).
std::string frame_name(const NumberedName& n, long k);
// The name with frame number k put before its extension ("out.tga" gives "out0000.tga"), or
// into its field when it has one.
std::string numbered_output(const std::string& name, long k);

// A sequence of files on disk: from the first existing number, 0 or 1, up to the first missing
// one; count 0 when neither exists.
struct Sequence {
  NumberedName name;
  long first = 0, count = 0;
};
Sequence find_sequence(const NumberedName& n);

}  // namespace mav
