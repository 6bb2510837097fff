// Test support implementation.
#include "tests/support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "cli/options.h"
#include "cli/program.h"
#include "common/fatal.h"
#include "engine/options.h"
#include "frames/frame_input.h"
#include "model/model.h"

namespace mav::test {

// Helpers that let tests drive the program and check what it produces. There are two ways to run
// it: run_mav builds a command line with mav_argv and hands it to spawn, which forks and collects
// both output streams and the exit code, while run_here calls run_program inside the test process
// with a MemConsole and, if given, a FakePlatform's table. settings_from stops earlier, after the
// options have been read into a RunState. The rest supplies inputs and reads results: temporary
// folders, whole-file reads and writes, and TGA bytes.
MemConsole::MemConsole() { f = open_memstream(&buf, &len); }
// The stream is closed before its buffer is freed because fclose may still write to it; once
// closed, the memory belongs to the caller.
MemConsole::~MemConsole() {
  if (f) std::fclose(f);
  std::free(buf);
}
std::string MemConsole::text() {
  // buf and len are only brought up to date by a flush or a close, so text written since the last
  // one would be missing without this.
  std::fflush(f);
  return std::string(buf, len);
}

TempDir::TempDir() {
  // mkdtemp overwrites the X's in place, so the template must be a writable string, and it then
  // holds the folder's real name.
  std::string tmpl = (std::filesystem::temp_directory_path() / "mav-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path = tmpl;
}
TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// A file that cannot be opened gives an empty vector, not an error.
Bytes read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

namespace {

// Reads from the descriptor's current offset to the end, so the caller rewinds first.
std::string slurp_fd(int fd) {
  std::string s;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  return s;
}

[[noreturn]] void exec_argv(const std::vector<std::string>& argv) {
  // execvp wants a null-terminated array; the pointers borrow argv's strings.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers that the child
  // inherited from the test process.
  _exit(127);
}

// Output goes to temporary files instead of pipes, so the parent can simply wait: a child that
// prints a lot on either stream never blocks on a full pipe.
ProcResult spawn(const std::vector<std::string>& argv, const std::string& dir) {
  char out_tmpl[] = "/tmp/mav-out-XXXXXX";
  char err_tmpl[] = "/tmp/mav-err-XXXXXX";
  int out_fd = mkstemp(out_tmpl), err_fd = mkstemp(err_tmpl);
  pid_t pid = fork();
  if (pid == 0) {
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    exec_argv(argv);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ProcResult r;
  // The child's duplicated descriptors share their file offset with these, which therefore stand
  // at the end of what it wrote.
  lseek(out_fd, 0, SEEK_SET);
  lseek(err_fd, 0, SEEK_SET);
  r.out = slurp_fd(out_fd);
  r.err = slurp_fd(err_fd);
  close(out_fd);
  close(err_fd);
  unlink(out_tmpl);
  unlink(err_tmpl);
  // Death by a signal is reported as a shell does: signal 11 gives 139.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

}  // namespace

std::vector<std::string> mav_argv(const std::vector<std::string>& args) {
  // MAV_WRAPPER (for example "valgrind -q --error-exitcode=99") runs the program under a tool.
  std::vector<std::string> argv;
  if (const char* w = std::getenv("MAV_WRAPPER")) {
    std::string word;
    // The loop also visits the terminating null, which ends the last word. Splitting is on spaces
    // alone, with no quoting, and runs of spaces add no empty words.
    for (const char* p = w;; ++p) {
      if (*p == ' ' || *p == '\0') {
        if (!word.empty()) argv.push_back(word);
        word.clear();
        if (*p == '\0') break;
      } else {
        word += *p;
      }
    }
  }
  // MAV_PROGRAM runs another build of the program instead (mav.exe, with Wine as the wrapper).
  const char* program = std::getenv("MAV_PROGRAM");
  argv.push_back(program && *program ? program : MAV_BINARY);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

void exec_mav(const std::vector<std::string>& args) { exec_argv(mav_argv(args)); }

ProcResult run_mav(const std::vector<std::string>& args, const std::string& dir) { return spawn(mav_argv(args), dir); }

ProcResult run_shell(const std::string& command) { return spawn({"/bin/sh", "-c", command}, ""); }

bool program_leaves_out(const std::string& feature) {
  const char* program = std::getenv("MAV_PROGRAM");
  if (program && *program) {
    const char* names = std::getenv("MAV_PROGRAM_LEAVES_OUT");
    // Commas around both the list and the name make only whole names match: "input" is not found
    // in "JPEG input,TIFF input".
    return names && ("," + std::string(names) + ",").find("," + feature + ",") != std::string::npos;
  }
  if (feature == "Video input" || feature == "Video output") return !video_built();
  if (feature == "3-D model input") return !model_input_built();
  // Holds just the formats compiled in; the empty last entry keeps the array valid when there are
  // none.
  const std::pair<const char*, bool> formats[] = {
#ifdef MAV_HAVE_JPEG
      {"JPEG input", true},
#endif
#ifdef MAV_HAVE_WEBP
      {"WebP input", true},
#endif
#ifdef MAV_HAVE_TIFF
      {"TIFF input", true},
#endif
#ifdef MAV_HAVE_EXR
      {"EXR input", true},
#endif
#ifdef MAV_HAVE_BMP
      {"BMP input", true},
#endif
      {"", false},
  };
  for (const auto& [name, built] : formats)
    if (feature == name) return !built;
  // A known format that was not in the table is one this build lacks.
  if (feature == "JPEG input" || feature == "WebP input" || feature == "TIFF input" || feature == "EXR input" ||
      feature == "BMP input")
    return true;
  // An unknown name fails the test, so a misspelt feature cannot pass for one that is present.
  ADD_FAILURE() << "no such feature: " << feature;
  return false;
}

// An 18-byte header, then id, colour map and pixels. Two-byte fields are little-endian: width 640
// is stored as 0x80, 0x02.
Bytes make_tga(const TgaSpec& s) {
  Bytes b(18, 0);
  b[0] = static_cast<uint8_t>(s.id.size());
  b[1] = s.cmap_len ? 1 : 0;
  b[2] = s.type;
  b[5] = static_cast<uint8_t>(s.cmap_len & 0xFF);
  b[6] = static_cast<uint8_t>(s.cmap_len >> 8);
  b[7] = s.cmap_bits;
  b[12] = static_cast<uint8_t>(s.width & 0xFF);
  b[13] = static_cast<uint8_t>(s.width >> 8);
  b[14] = static_cast<uint8_t>(s.height & 0xFF);
  b[15] = static_cast<uint8_t>(s.height >> 8);
  b[16] = s.bits;
  b[17] = s.descriptor;
  for (char c : s.id) b.push_back(static_cast<uint8_t>(c));
  for (uint8_t c : s.cmap) b.push_back(c);
  for (uint8_t c : s.pixels) b.push_back(c);
  return b;
}

Bytes rgb_tga(uint16_t w, uint16_t h, const Bytes& rgb) {
  TgaSpec s;
  s.type = 2;
  s.bits = 24;
  s.width = w;
  s.height = h;
  // TGA stores blue first, so each triple is reversed; an incomplete last triple is dropped.
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) s.pixels.insert(s.pixels.end(), {rgb[i + 2], rgb[i + 1], rgb[i]});
  return make_tga(s);
}

namespace {
FakePlatform* fake(void* self) { return static_cast<FakePlatform*>(self); }
}  // namespace

// The callbacks capture nothing and reach their object through table.self, so the object must stay
// at its address while the table is in use.
FakePlatform::FakePlatform() {
  table.self = this;
  table.initgraph = [](void* s, int16_t* d, int16_t* m, const char*) {
    fake(s)->initgraph_calls++;
    fake(s)->driver = *d;
    fake(s)->mode = *m;
  };
  table.graphresult = [](void* s) { return fake(s)->result; };
  table.grapherrormsg = [](void*, int16_t) { return "fake graphics failure"; };
  table.putpixel = [](void* s, int16_t x, int16_t y, int16_t c) { fake(s)->pixels.push_back({x, y, c}); };
  table.closegraph = [](void* s) { fake(s)->closegraph_calls++; };
  table.kbhit = [](void* s) {
    fake(s)->kbhit_calls++;
    return fake(s)->keys.empty() ? 0 : 1;
  };
  table.getch = [](void* s) {
    // With no keys left this returns 0 at once instead of waiting, so a script that runs out
    // cannot hang the test.
    if (fake(s)->keys.empty()) return 0;
    int k = fake(s)->keys.front();
    fake(s)->keys.pop_front();
    return k;
  };
  table.sound = [](void* s, uint16_t hz) { fake(s)->sounds.push_back("sound " + std::to_string(hz)); };
  table.nosound = [](void* s) { fake(s)->sounds.push_back("nosound"); };
  table.delay = [](void* s, uint16_t ms) { fake(s)->sounds.push_back("delay " + std::to_string(ms)); };
}

void FakePlatform::show_rows() {
  // The row is copied, three bytes per pixel, so the recording does not depend on the caller's
  // buffer.
  table.putrow = [](void* s, int16_t y, const uint8_t* rgb, uint16_t width) {
    fake(s)->row_numbers.push_back(y);
    fake(s)->row_rgb.insert(fake(s)->row_rgb.end(), rgb, rgb + 3 * size_t{width});
  };
}

int report(const Failure& f, const Console& c) {
  if (!f.plain) put(c, "ERROR: ", 7);
  put(c, f.text.data(), f.text.size());
  return 1;
}

bool settings_from(RunState& r, std::vector<std::string>& args, MemConsole& con) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  CommandLine line;
  // A result of zero or more means the command line ends the program; r is then left untouched.
  if (parse_options(line, static_cast<int>(args.size()), argv.data(), con.f) >= 0) return false;
  apply_options(r, line.options, line.pname != nullptr, line.bname != nullptr);
  r.opt.iname = line.iname;
  r.opt.oname = line.oname;
  r.opt.pname = line.pname;
  r.opt.bname = line.bname;
  r.depth_source.name = line.iname;
  r.pattern_source.name = line.pname;
  r.map_source.name = line.bname;
  return true;
}

InRun run_here(const std::vector<std::string>& args, FakePlatform* fake) {
  std::vector<std::string> all = {"mav"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  MemConsole con;
  InRun res;
  res.code = run_program(static_cast<int>(all.size()), argv.data(), con.f, fake ? &fake->table : nullptr);
  res.console = con.text();
  return res;
}

}  // namespace mav::test
