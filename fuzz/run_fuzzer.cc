// Fuzz target: a whole run in memory. The input holds an option list, a depth map and a
// background map; the files live in one temporary folder, the console in memory, and every
// ending of the run is caught.
//
// Layout: byte 0 = number of options (0 to 7, bits 0 to 2) and the output's form (bit 3: a
// ".png" name, else a name without an ending); that many NUL-terminated options; 4 bytes
// little-endian = length of the depth map; the depth map; the rest is the background map.
// An option naming a background map (-m...) always names the fuzzed background file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/command_line.h"
#include "input/depth_reader.h"

namespace {

// The run's folder, made at the first input and removed with everything in it when the
// process ends normally.
struct TempFolder {
  std::string path;
  TempFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "mav-run-fuzz-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    path = tmpl;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

const std::string& folder() {
  static const TempFolder dir;
  return dir.path;
}

void put(const std::string& path, const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t at = 0;
  if (size < 1) return 0;
  const int count = data[at] & 7;
  const std::string out = folder() + ((data[at++] & 8) ? "/out.png" : "/out");
  const std::string depth = folder() + "/depth", map = folder() + "/map.gif";
  std::vector<std::string> args{"mav", depth, out};
  for (int k = 0; k < count; ++k) {
    std::string opt;
    while (at < size && data[at] != 0) opt += static_cast<char>(data[at++]);
    if (at < size) ++at;
    if (opt.size() >= 2 && (opt[1] == 'm' || opt[1] == 'M')) opt = "-m" + map;
    args.push_back(opt);
  }
  uint32_t depth_len = 0;
  for (int b = 0; b < 4; ++b) depth_len |= uint32_t(at < size ? data[at++] : 0) << (8 * b);
  size_t dlen = std::min<size_t>(depth_len, size - at);
  // A depth map that no picture reader takes would go to the 3-D model reader, which has its
  // own target.
  if (!mav::picture_depth_map(data + at, dlen)) return 0;
  put(depth, data + at, dlen);
  put(map, data + at + dlen, size - at - dlen);

  mav::fuzz::run_command_line(args, true);
  std::error_code ignored;
  std::filesystem::remove(out, ignored);
  return 0;
}
