// Test support: a console captured in memory, temporary folders, running the built program,
// file helpers, a TGA builder and a scripted fake platform.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "run_state.h"

// MAV_UNDER_ASAN: the tests are built with AddressSanitizer (which ignores address space limits).
#if defined(__SANITIZE_ADDRESS__)
#define MAV_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MAV_UNDER_ASAN 1
#endif
#endif

namespace mav::test {

using Bytes = std::vector<uint8_t>;

// A FILE* whose contents can be read back as a string (open_memstream).
struct MemConsole {
  char* buf = nullptr;
  size_t len = 0;
  std::FILE* f = nullptr;
  MemConsole();
  ~MemConsole();
  MemConsole(const MemConsole&) = delete;
  MemConsole& operator=(const MemConsole&) = delete;
  std::string text();
};

// An environment variable set to `value` (removed, for null) for the object's life, then put
// back as it was.
struct ScopedEnv {
  std::string name, old;
  bool had = false;
  ScopedEnv(const std::string& n, const char* value) : name(n) {
    const char* v = std::getenv(n.c_str());
    had = v != nullptr;
    if (had) old = v;
    if (value)
      setenv(n.c_str(), value, 1);
    else
      unsetenv(n.c_str());
  }
  ~ScopedEnv() {
    if (had)
      setenv(name.c_str(), old.c_str(), 1);
    else
      unsetenv(name.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
};

// A fresh folder under the system's temporary folder, removed with its contents at the end.
struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(const std::string& name) const { return path + "/" + name; }
};

Bytes read_file(const std::string& path);
void write_file(const std::string& path, const Bytes& bytes);
bool file_exists(const std::string& path);

// The result of running a program: its standard output and error bytes and its exit code.
struct ProcResult {
  std::string out, err;
  int code = -1;
};
// The command line that runs the built mav with `args`: the program named by MAV_PROGRAM
// instead when that is set, under the tool named by MAV_WRAPPER when that is set.
std::vector<std::string> mav_argv(const std::vector<std::string>& args);
// In a child process: replaces it with mav_argv(args) (exit code 127 when that cannot start).
[[noreturn]] void exec_mav(const std::vector<std::string>& args);
// Runs mav_argv(args) in folder `dir`, standard input from /dev/null.
ProcResult run_mav(const std::vector<std::string>& args, const std::string& dir);
// Whether the program under test leaves out `feature` ("Video input", "JPEG input", "3-D model
// input"...): for another build of it (MAV_PROGRAM), the names listed in MAV_PROGRAM_LEAVES_OUT,
// separated by commas; else what this build leaves out.
bool program_leaves_out(const std::string& feature);
// Runs a shell command line, capturing its standard output.
ProcResult run_shell(const std::string& command);

// An uncompressed TGA file. `pixels` holds the pixel bytes as stored (rows in storage order).
struct TgaSpec {
  uint8_t type = 3;
  uint16_t width = 0, height = 0;
  uint8_t bits = 8;
  uint8_t descriptor = 0x20;
  std::string id;
  uint16_t cmap_len = 0;
  uint8_t cmap_bits = 0;
  Bytes cmap;
  Bytes pixels;
};
Bytes make_tga(const TgaSpec& s);

// An 8-bit grey TGA stored from the top; `depth(x, y)` gives each pixel, row y from the top.
template <class F>
Bytes grey_tga(uint16_t w, uint16_t h, F depth) {
  TgaSpec s;
  s.width = w;
  s.height = h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) s.pixels.push_back(static_cast<uint8_t>(depth(x, y)));
  return make_tga(s);
}

// A true-colour TGA stored from the top, from red, green, blue pixels.
Bytes rgb_tga(uint16_t w, uint16_t h, const Bytes& rgb);

// How the program ends on a failure: its text on console c ("ERROR: " first, unless the text
// stands alone); returns the exit code, 1.
int report(const Failure& f, const Console& c);

// The settings of r from a command line (the program's name first) as the program reads it:
// options, file names (pointing into args, which must outlive r), limit and seed; the console
// gets what the options print. False when the command line ends the program.
bool settings_from(RunState& r, std::vector<std::string>& args, MemConsole& con);

// A whole run of the program in this process, with the console in memory and an optional
// fake platform.
struct InRun {
  std::string console;
  int code = -1;
};
struct FakePlatform;
InRun run_here(const std::vector<std::string>& args, FakePlatform* fake = nullptr);

// A fake platform: records pixels and sounds, and hands out scripted keys.
struct FakePlatform {
  Platform table;
  int16_t result = 0;  // what graphresult reports
  int16_t driver = -1, mode = -1;
  int initgraph_calls = 0, closegraph_calls = 0;
  struct Pixel {
    int16_t x, y, colour;
  };
  std::vector<Pixel> pixels;
  std::vector<std::string> sounds;  // "sound 1300", "nosound", "delay 80"
  std::deque<int> keys;             // keys waiting, front first
  int kbhit_calls = 0;
  // With show_rows(): a screen that shows every row (putrow), recorded in order.
  std::vector<int16_t> row_numbers;
  std::vector<uint8_t> row_rgb;
  FakePlatform();
  void show_rows();
};

}  // namespace mav::test
