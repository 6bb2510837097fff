// The preview: the screen mode table, the complaint for sizes without a mode, a failed start,
// the beep and the final wait (in process, with the fake platform); and whole previewed runs
// of the built program on a private Xvfb screen: the window at the final wait shows the output
// image through the mode's palette, a key ends the wait, Escape ends a run, no display fails.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "cli/program.h"
#include "common/fatal.h"
#include "platform/platform.h"
#include "run_state.h"
#include "tests/display_support.h"
#include "tests/support.h"

namespace mav::test {
namespace {

// ---- In process, with the fake platform. ----

struct ModeCase {
  uint16_t xres, yres;
  // What start_preview must pass to initgraph for that size.
  int16_t driver, mode;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ModeCase; without it a failure would show the case as raw bytes.
void PrintTo(const ModeCase& c, std::ostream* os) {
  *os << c.xres << "x" << c.yres << ": driver " << c.driver << ", mode " << c.mode;
}

class PreviewMode : public ::testing::TestWithParam<ModeCase> {};

// A successful start calls initgraph once and leaves the console empty.
TEST_P(PreviewMode, SizeSelectsDriverAndMode) {
  const ModeCase& c = GetParam();
  MemConsole con;
  FakePlatform fake;
  EXPECT_TRUE(start_preview(&fake.table, con.f, c.xres, c.yres));
  EXPECT_EQ(fake.initgraph_calls, 1);
  EXPECT_EQ(fake.driver, c.driver);
  EXPECT_EQ(fake.mode, c.mode);
  EXPECT_EQ(con.text(), "");
}

INSTANTIATE_TEST_SUITE_P(Table, PreviewMode,
                         ::testing::Values(ModeCase{320, 200, 1, 1}, ModeCase{640, 200, 3, 0}, ModeCase{640, 350, 3, 1},
                                           ModeCase{640, 480, 9, 2}));

class PreviewNoMode : public ::testing::TestWithParam<std::pair<uint16_t, uint16_t>> {};

TEST_P(PreviewNoMode, SizeWithoutAModeIsAnError) {
  auto [w, h] = GetParam();
  MemConsole con;
  FakePlatform fake;
  EXPECT_FALSE(start_preview(&fake.table, con.f, w, h));
  // The message shows the sizes as signed 16-bit numbers, so a width of 40000 is printed as 40000
  // - 65536 = -25536.
  EXPECT_EQ(con.text(), "ERROR: Unable to display " + std::to_string(static_cast<int16_t>(w)) + " by " +
                            std::to_string(static_cast<int16_t>(h)) + " image\n");
  // The size is turned down before any graphics call is made.
  EXPECT_EQ(fake.initgraph_calls, 0);
}

// Width and height have to match as a pair: 320 by 480 and 640 by 0 have a width from the table,
// and 200 by 320 is a listed size turned round, yet all are refused.
INSTANTIATE_TEST_SUITE_P(
    Sizes, PreviewNoMode,
    ::testing::Values(std::pair<uint16_t, uint16_t>{320, 240}, std::pair<uint16_t, uint16_t>{640, 400},
                      std::pair<uint16_t, uint16_t>{800, 600}, std::pair<uint16_t, uint16_t>{200, 320},
                      std::pair<uint16_t, uint16_t>{320, 480}, std::pair<uint16_t, uint16_t>{0, 0},
                      std::pair<uint16_t, uint16_t>{640, 0}, std::pair<uint16_t, uint16_t>{40000, 200}));

TEST(Preview, FailedStartPrintsTheReasonAloneAndFails) {
  MemConsole con;
  FakePlatform fake;
  // A negative result makes initgraph fail. The text then comes from the platform and is printed
  // without the "ERROR:" of the size complaint.
  fake.result = -2;
  EXPECT_FALSE(start_preview(&fake.table, con.f, 640, 480));
  EXPECT_EQ(con.text(), "fake graphics failure\n");
}

TEST(Preview, NoPlatformMeansNoDisplay) {
  MemConsole con;
  EXPECT_FALSE(start_preview(nullptr, con.f, 320, 200));
  EXPECT_EQ(con.text(), "No display available for the preview\n");
}

// The fake logs each sound call as text, so comparing the whole list checks the order as well as
// the pitches. The closing nosound matters, as a tone would otherwise go on.
TEST(Preview, BeepIsThreeTonesBetweenSilences) {
  FakePlatform fake;
  beep(&fake.table);
  EXPECT_EQ(fake.sounds, (std::vector<std::string>{"nosound", "sound 1300", "delay 80", "sound 1600", "delay 80",
                                                   "sound 1900", "delay 80", "nosound"}));
}

TEST(Preview, EndBeepsThenWaitsForAKeyWithoutTakingIt) {
  FakePlatform fake;
  // The key arrives at the fifth look.
  fake.table.kbhit = [](void* s) {
    auto* f = static_cast<FakePlatform*>(s);
    // The lambda captures nothing and reaches the fake through the pointer it is given. Counting
    // the looks here makes the key appear at a fixed point without any real time passing.
    if (++f->kbhit_calls == 5) f->keys.push_back('x');
    return f->keys.empty() ? 0 : 1;
  };
  end_preview(&fake.table);
  EXPECT_EQ(fake.kbhit_calls, 5);
  // The key is still queued: the wait looks with kbhit and does not read it.
  ASSERT_EQ(fake.keys.size(), 1u);
  EXPECT_EQ(fake.keys.front(), 'x');
  EXPECT_EQ(fake.closegraph_calls, 1);
  // The beep first; between the looks only short pauses.
  ASSERT_GE(fake.sounds.size(), 8u);
  // The beep makes eight log entries, 0 to 7, so the entries of the wait start at 8.
  EXPECT_EQ(fake.sounds[7], "nosound");
  for (size_t i = 8; i < fake.sounds.size(); ++i) EXPECT_EQ(fake.sounds[i], "delay 10");
  // Five looks have four pauses between them, 8 + 4 = 12 entries in all.
  EXPECT_EQ(fake.sounds.size(), 8u + 4u);
}

TEST(Preview, EndWithAKeyAlreadyWaitingClosesAtOnce) {
  FakePlatform fake;
  fake.keys.push_back(27);
  end_preview(&fake.table);
  EXPECT_EQ(fake.keys.size(), 1u);
  EXPECT_EQ(fake.closegraph_calls, 1);
  // The beep's eight entries and no pause: the first look already finds the key.
  EXPECT_EQ(fake.sounds.size(), 8u);
}

// ---- Whole previewed runs of the built program. ----

// A depth map with a raised square and a ramp, as 8-bit grey TGA stored from the top.
void write_depth_map(const std::string& path, uint16_t w, uint16_t h) {
  TgaSpec s;
  s.width = w;
  s.height = h;
  // One factor is widened first, so the product is not worked out in int.
  s.pixels.resize(static_cast<size_t>(w) * h);
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) {
      // Both bounds are strict: at 640 by 480 the square covers x 161 to 479 and y 121 to 359. Its
      // height of 200 stands clear of the ramp, which ends at 639 × 100 / 640 = 99.
      bool inside = x > w / 4 && x < 3 * w / 4 && y > h / 4 && y < 3 * h / 4;
      s.pixels[y * w + x] = static_cast<uint8_t>(inside ? 200 : (x * 100) / w);
    }
  write_file(path, make_tga(s));
}

// The size is not refused until the preview starts, which comes after the "Generating" line but
// before the output file is created. That is why the line is printed and yet no file may exist.
TEST(PreviewRun, SizesWithoutAModeComplainAfterTheGeneratingLine) {
  TempDir dir;
  struct Case {
    uint16_t w, h;
    bool tga;
  };
  for (Case c : {Case{320, 240, false}, Case{640, 400, true}, Case{800, 600, false}}) {
    write_depth_map(dir.file("in.tga"), c.w, c.h);
    std::vector<std::string> args = {"in.tga", "out.img", "-v"};
    if (c.tga) args.push_back("-t");
    ProcResult res = run_mav(args, dir.path);
    EXPECT_EQ(res.code, 1);
    std::string want = std::string(c.tga ? "Generating TGA output file\n" : "Generating GIF output file\n") +
                       "ERROR: Unable to display " + std::to_string(c.w) + " by " + std::to_string(c.h) + " image\n";
    // The check looks at the end of the output alone; this guards the subtraction in the substr
    // below against wrapping round.
    ASSERT_GE(res.out.size(), want.size()) << res.out;
    EXPECT_EQ(res.out.substr(res.out.size() - want.size()), want);
    EXPECT_EQ(res.err, "");
    EXPECT_FALSE(file_exists(dir.file("out.img")));
  }
}

TEST(PreviewRun, NoDisplayPrintsTheReasonAndCreatesNoFile) {
  TempDir dir;
  write_depth_map(dir.file("in.tga"), 640, 480);
  for (const char* fmt : {"", "-t"}) {
    std::vector<std::string> args = {"in.tga", "out.img", "-v"};
    // The empty string stands for GIF output and is left out, as it would otherwise reach the
    // program as an empty argument.
    if (*fmt) args.push_back(fmt);
    Child c = start_mav(args, dir.path, {{"DISPLAY", nullptr}, {"WAYLAND_DISPLAY", nullptr}});
    ASSERT_TRUE(wait_mav(c, 20000));
    EXPECT_EQ(c.result.code, 1);
    EXPECT_EQ(c.result.err, "");
    std::string gen = *fmt ? "Generating TGA output file\n" : "Generating GIF output file\n";
    size_t at = c.result.out.find(gen);
    ASSERT_NE(at, std::string::npos) << c.result.out;
    // The reason's wording depends on the machine, so just its form is checked: some text, no
    // "ERROR", and a single newline at its end.
    std::string reason = c.result.out.substr(at + gen.size());
    EXPECT_GT(reason.size(), 10u);
    EXPECT_EQ(reason.find("ERROR"), std::string::npos);
    EXPECT_EQ(reason.back(), '\n');
    EXPECT_EQ(reason.find('\n'), reason.size() - 1) << "one line";
    EXPECT_FALSE(file_exists(dir.file("out.img")));
  }
}

#ifdef MAV_HAVE_SDL

// Indexed by colour number, as red, green, blue. expected_screen reduces the number modulo 16
// first.
constexpr uint8_t ega[16][3] = {{0, 0, 0},     {0, 0, 170},    {0, 170, 0},    {0, 170, 170},
                                {170, 0, 0},   {170, 0, 170},  {170, 85, 0},   {170, 170, 170},
                                {85, 85, 85},  {85, 85, 255},  {85, 255, 85},  {85, 255, 255},
                                {255, 85, 85}, {255, 85, 255}, {255, 255, 85}, {255, 255, 255}};
// The four-colour counterpart, reached modulo 4: colour 6 shows as entry 2.
constexpr uint8_t cga_c1[4][3] = {{0, 0, 0}, {85, 255, 255}, {255, 85, 255}, {255, 255, 255}};

// Gives each test its own X screen and directory. The tests start the program on that screen and
// then use x.name to find its window, send keys and take screenshots, so nothing touches the
// user's own display.
class PreviewWindow : public ::testing::Test {
 protected:
  VirtualDisplay x;
  TempDir dir;
  void SetUp() override {
    // The tools are looked for before the screen is started, and a missing one skips the test
    // instead of failing it.
    for (const char* tool : {"Xvfb", "xdotool", "import"})
      if (!program_installed(tool)) GTEST_SKIP() << tool << " is not installed";
    ASSERT_TRUE(x.start(1024, 768)) << "Xvfb did not start";
  }
  Child start(const std::vector<std::string>& args) {
    // The program must open its window on the private screen, where the helpers look for it, so no
    // Wayland display is offered. SDL's dummy audio driver lets the beep run without a sound
    // device.
    return start_mav(args, dir.path,
                     {{"DISPLAY", x.name.c_str()}, {"WAYLAND_DISPLAY", nullptr}, {"SDL_AUDIODRIVER", "dummy"}});
  }
};

// Colour indices of the output image, rows from the top.
struct Indexed {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
};

// Returns false for a file that cannot be read as the expected form, so a broken output fails the
// test before any pixels are compared.
bool read_output(const std::string& path, bool tga, Indexed& out) {
  if (tga) {
    // 24-bit TGA from the top; with the grey-ramp palette every channel is the index.
    Bytes b = read_file(path);
    if (b.size() < 18) return false;
    // TGA stores sizes low byte first: 128 and 2 make 128 + 2 × 256 = 640.
    out.width = b[12] | b[13] << 8;
    out.height = b[14] | b[15] << 8;
    size_t n = static_cast<size_t>(out.width) * static_cast<size_t>(out.height);
    // The size must be the 18-byte header and three bytes a pixel exactly, with nothing before or
    // after the pixels. The value 0x20 in byte 17 says that the rows start at the top, which the
    // copy below relies on.
    if (b.size() != 18 + 3 * n || b[17] != 0x20) return false;
    out.pixels.resize(n);
    for (size_t i = 0; i < n; ++i) out.pixels[i] = b[18 + 3 * i];
    return true;
  }
  int err = 0;
  GifFileType* g = DGifOpenFileName(path.c_str(), &err);
  if (!g) return false;
  bool ok = DGifSlurp(g) == GIF_OK && g->ImageCount >= 1 && !g->SavedImages[0].ImageDesc.Interlace;
  if (ok) {
    out.width = g->SavedImages[0].ImageDesc.Width;
    out.height = g->SavedImages[0].ImageDesc.Height;
    const uint8_t* bits = g->SavedImages[0].RasterBits;
    // The pixels are copied out here because closing the file frees RasterBits.
    out.pixels.assign(bits, bits + static_cast<size_t>(out.width) * static_cast<size_t>(out.height));
  }
  DGifCloseFile(g, &err);
  return ok;
}

// Tells a finished file from one still being written. A TGA has a size known beforehand, 18 + 3 ×
// 640 × 480 = 921618 bytes for the largest case here. The size of a compressed GIF is not known,
// so its closing ';' is looked for, and w and h are not used.
bool output_complete(const std::string& path, bool tga, int w, int h) {
  Bytes b = read_file(path);
  if (tga) return b.size() == 18 + 3 * static_cast<size_t>(w) * static_cast<size_t>(h);
  return !b.empty() && b.back() == ';';
}

// What the window must show for the output: the GIF path draws every pixel in its index,
// the TGA path without random colours only the index-255 pixels, in colour 15.
Rgb expected_screen(const Indexed& img, bool tga, int colours, int sx, int sy) {
  Rgb e;
  e.width = img.width * sx;
  e.height = img.height * sy;
  e.pixels.resize(static_cast<size_t>(e.width) * static_cast<size_t>(e.height) * 3);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      int k = img.pixels[static_cast<size_t>(y) * static_cast<size_t>(img.width) + static_cast<size_t>(x)];
      // Colour 15 is white in either palette, as 15 % 4 = 3 is the last CGA entry. A TGA pixel of
      // any other index is expected to be black.
      int colour = tga ? (k == 255 ? 15 : 0) : k;
      // An index may exceed the colours of the mode and wraps: 200 is colour 200 % 16 = 8 in a
      // 16-colour mode and 200 % 4 = 0 in a four-colour one.
      const uint8_t* rgb = colours == 4 ? cga_c1[colour % 4] : ega[colour % 16];
      // Each image pixel becomes a block of sx by sy window pixels, so 320 by 200 at 3x3 fills 960
      // by 600.
      for (int dy = 0; dy < sy; ++dy)
        for (int dx = 0; dx < sx; ++dx) {
          uint8_t* p = &e.pixels[((static_cast<size_t>(y * sy + dy)) * static_cast<size_t>(e.width) +
                                  static_cast<size_t>(x * sx + dx)) *
                                 3];
          p[0] = rgb[0];
          p[1] = rgb[1];
          p[2] = rgb[2];
        }
    }
  return e;
}

size_t differing_pixels(const Rgb& a, const Rgb& b) {
  // Different sizes count as the worst difference, which keeps the loop below from reading past
  // the smaller image and makes the caller try another screenshot.
  if (a.width != b.width || a.height != b.height) return SIZE_MAX;
  size_t n = 0;
  for (size_t i = 0; i < a.pixels.size(); i += 3)
    if (a.pixels[i] != b.pixels[i] || a.pixels[i + 1] != b.pixels[i + 1] || a.pixels[i + 2] != b.pixels[i + 2]) ++n;
  return n;
}

struct ShowCase {
  // Becomes part of the test's name, so it must be made of letters and digits, and no two cases
  // may share one.
  const char* label;
  uint16_t w, h;
  bool tga;
  std::vector<std::string> options;
  int colours, sx, sy;  // the mode's colours; window pixels per image pixel on a 1024 by 768 screen
};

// A case as failures and the test list show it: "640x480 GIF -c, 16 colours, 1x1".
void PrintTo(const ShowCase& c, std::ostream* os) {
  *os << c.w << "x" << c.h << (c.tga ? " TGA" : " GIF");
  for (const std::string& o : c.options) *os << " " << o;
  *os << ", " << c.colours << " colours, " << c.sx << "x" << c.sy;
}

// PreviewWindow is already a ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second Test base.
class PreviewShows : public PreviewWindow, public ::testing::WithParamInterface<ShowCase> {};

// The steps lean on the final wait: the file is complete while the program still runs, so it can
// be read and turned into the expected picture while the window is open. The key is sent last,
// since it closes the window.
TEST_P(PreviewShows, WindowAtTheFinalWaitIsTheOutputThroughThePalette) {
  const ShowCase& c = GetParam();
  write_depth_map(dir.file("in.tga"), c.w, c.h);
  std::string out_name = c.tga ? "out.tga" : "out.gif";
  std::vector<std::string> args = {"in.tga", out_name, "-v"};
  if (c.tga) args.push_back("-t");
  args.insert(args.end(), c.options.begin(), c.options.end());
  Child run = start(args);
  unsigned long win = find_mav_window(x.name, 10000);
  ASSERT_NE(win, 0u) << "no window";
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The loop ends on completion or on the time limit; the assertion after it tells which.
  while (!output_complete(dir.file(out_name), c.tga, c.w, c.h) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(output_complete(dir.file(out_name), c.tga, c.w, c.h));
  Indexed img;
  ASSERT_TRUE(read_output(dir.file(out_name), c.tga, img));
  ASSERT_EQ(img.width, c.w);
  ASSERT_EQ(img.height, c.h);
  Rgb want = expected_screen(img, c.tga, c.colours, c.sx, c.sy);
  Rgb shot;
  // Starts as a mismatch so that the loop takes at least one screenshot.
  size_t diff = SIZE_MAX;
  // The last rows reach the window as the run comes to its final wait.
  for (int attempt = 0; attempt < 50 && diff != 0; ++attempt) {
    // No pause before the first attempt; the other 49 give the window about five seconds to catch
    // up.
    if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(screenshot(x.name, win, dir.file("shot.ppm"), shot));
    diff = differing_pixels(shot, want);
  }
  EXPECT_EQ(shot.width, want.width);
  EXPECT_EQ(shot.height, want.height);
  EXPECT_EQ(diff, 0u) << "window pixels differ from the output image";
  // A limit of 0 just asks whether the run has already ended. It is asked after the screenshots,
  // when the picture is known to be finished.
  EXPECT_FALSE(wait_mav(run, 0)) << "the run did not wait for a key";
  // A key ends the wait.
  ASSERT_TRUE(send_key(x.name, win, "space"));
  ASSERT_TRUE(wait_mav(run, 10000)) << "the key did not end the wait";
  kill_mav(run);
  EXPECT_EQ(run.result.code, 0);
  EXPECT_EQ(run.result.err, "");
  std::string gen = c.tga ? "Generating TGA output file\n" : "Generating GIF output file\n";
  ASSERT_GE(run.result.out.size(), gen.size());
  EXPECT_EQ(run.result.out.substr(run.result.out.size() - gen.size()), gen) << "nothing after the Generating line";
}

INSTANTIATE_TEST_SUITE_P(Runs, PreviewShows,
                         ::testing::Values(ShowCase{"Vga640x480Gif", 640, 480, false, {}, 16, 1, 1},
                                           ShowCase{"Vga640x480GifRandomColours", 640, 480, false, {"-c"}, 16, 1, 1},
                                           ShowCase{"Cga320x200GifRandomColours", 320, 200, false, {"-c"}, 4, 3, 3},
                                           ShowCase{"Cga320x200GifGreyIndex", 320, 200, false, {"-i"}, 4, 3, 3},
                                           ShowCase{"Ega640x350GifRandomColours", 640, 350, false, {"-c"}, 16, 1, 1},
                                           ShowCase{"Ega640x200GifRandomColours", 640, 200, false, {"-c"}, 16, 1, 2},
                                           ShowCase{"Vga640x480Tga", 640, 480, true, {}, 16, 1, 1},
                                           ShowCase{"Cga320x200Tga", 320, 200, true, {}, 4, 3, 3}),
                         [](const auto& p) { return std::string(p.param.label); });

// Pauses a process most of the time so that its run lasts long enough to be interrupted.
struct Throttle {
  pid_t pid;
  // Must be declared before t: the thread starts as soon as t is initialised and reads stop and
  // pid at once.
  std::atomic<bool> stop{false};
  std::thread t;
  explicit Throttle(pid_t p)
      : pid(p), t([this]() {
          // In each round of 20 ms the process is stopped for 18 and runs for 2, about a tenth of
          // its normal speed. A round ends with SIGCONT, so the thread does not leave the process
          // stopped when it sees the flag.
          while (!stop) {
            kill(pid, SIGSTOP);
            std::this_thread::sleep_for(std::chrono::milliseconds(18));
            kill(pid, SIGCONT);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
        }) {}
  void release() {
    // exchange returns the old value, so a second call, such as the destructor's after an explicit
    // release, returns here and the thread is joined once.
    if (stop.exchange(true)) return;
    // The join comes before the last SIGCONT, so no later SIGSTOP from the thread can follow it.
    t.join();
    kill(pid, SIGCONT);
  }
  // Covers a test that returns early from a failed assertion: destroying a thread that was not
  // joined would end the whole test program.
  ~Throttle() { release(); }
};

TEST_F(PreviewWindow, EscapeDuringTheRunEndsItAndKeepsThePartialFile) {
  write_depth_map(dir.file("in.tga"), 640, 480);
  Child run = start({"in.tga", "out.gif", "-v", "-a3"});
  // Declared after run and so destroyed before it: on an early return the process is let go first.
  Throttle slow(run.pid);
  unsigned long win = find_mav_window(x.name, 20000);
  ASSERT_NE(win, 0u) << "no window";
  ASSERT_TRUE(send_key(x.name, win, "Escape"));
  // Released after the key was sent, so that the key arrives while rows are still being made and
  // the run then ends at full speed.
  slow.release();
  ASSERT_TRUE(wait_mav(run, 20000)) << "Escape did not end the run";
  EXPECT_EQ(run.result.code, 1);
  const std::string ending = "Generating GIF output file\nProgram terminated by user\n";
  ASSERT_GE(run.result.out.size(), ending.size()) << run.result.out;
  EXPECT_EQ(run.result.out.substr(run.result.out.size() - ending.size()), ending);
  EXPECT_EQ(run.result.err, "");
  Bytes partial = read_file(dir.file("out.gif"));
  ASSERT_FALSE(partial.empty()) << "the partly written file is kept";
  // A closing ';' would mean that the key came too late and the test had shown nothing about an
  // interrupted run.
  EXPECT_NE(partial.back(), ';') << "the run was complete";
  EXPECT_EQ(find_mav_window(x.name, 0), 0u);
}

// A dropped key leaves two signs: the run goes on to a complete file, and the final wait still
// waits.
TEST_F(PreviewWindow, OtherKeysDuringTheRunAreDropped) {
  write_depth_map(dir.file("in.tga"), 320, 200);
  Child run = start({"in.tga", "out.gif", "-v"});
  Throttle slow(run.pid);
  unsigned long win = find_mav_window(x.name, 20000);
  ASSERT_NE(win, 0u) << "no window";
  ASSERT_TRUE(send_key(x.name, win, "a"));
  slow.release();
  // The run ends its rows and waits: the key was taken during the run, not left for the wait.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!output_complete(dir.file("out.gif"), false, 320, 200) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Had the 'a' stayed in the queue, the final wait would have found it and the run would have
  // ended within this second.
  EXPECT_FALSE(wait_mav(run, 1000)) << "the run did not wait for a key: " << run.result.out;
  ASSERT_TRUE(send_key(x.name, win, "Return"));
  ASSERT_TRUE(wait_mav(run, 10000));
  EXPECT_EQ(run.result.code, 0);
}

// Closing the window has to give the same exit code and message as Escape while rows are being
// made. At the final wait, tested next, the same request counts as an ordinary key.
TEST_F(PreviewWindow, ClosingTheWindowDuringTheRunIsEscape) {
  write_depth_map(dir.file("in.tga"), 640, 480);
  Child run = start({"in.tga", "out.gif", "-v"});
  Throttle slow(run.pid);
  unsigned long win = find_mav_window(x.name, 20000);
  ASSERT_NE(win, 0u) << "no window";
  ASSERT_TRUE(request_close(x.name, win));
  slow.release();
  ASSERT_TRUE(wait_mav(run, 20000)) << "closing the window did not end the run";
  EXPECT_EQ(run.result.code, 1);
  EXPECT_NE(run.result.out.find("Program terminated by user\n"), std::string::npos) << run.result.out;
  EXPECT_EQ(run.result.err, "");
}

TEST_F(PreviewWindow, ClosingTheWindowAtTheFinalWaitEndsIt) {
  write_depth_map(dir.file("in.tga"), 320, 200);
  Child run = start({"in.tga", "out.gif", "-v"});
  // No Throttle here, as the run is meant to reach its end before the window is closed.
  unsigned long win = find_mav_window(x.name, 20000);
  ASSERT_NE(win, 0u) << "no window";
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!output_complete(dir.file("out.gif"), false, 320, 200) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(wait_mav(run, 500)) << "the run did not wait";
  ASSERT_TRUE(request_close(x.name, win));
  ASSERT_TRUE(wait_mav(run, 10000)) << "closing the window did not end the wait";
  // Code 0 and no "terminated" line: the image was already finished, so closing the window is a
  // normal end.
  EXPECT_EQ(run.result.code, 0);
  EXPECT_EQ(run.result.out.find("terminated"), std::string::npos);
  EXPECT_EQ(run.result.err, "");
}

TEST_F(PreviewWindow, StartsWithoutWritingToStderr) {
  // Sound through SDL's own choice of driver as well: whatever is missing stays quiet.
  write_depth_map(dir.file("in.tga"), 320, 200);
  // Calls start_mav directly because start() would choose the dummy audio driver.
  Child run =
      start_mav({"in.tga", "out.gif", "-v"}, dir.path, {{"DISPLAY", x.name.c_str()}, {"SDL_AUDIODRIVER", nullptr}});
  unsigned long win = find_mav_window(x.name, 10000);
  ASSERT_NE(win, 0u);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!output_complete(dir.file("out.gif"), false, 320, 200) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The three tones take 3 × 80 = 240 ms, so the 400 ms let the beep finish, and anything the
  // sound code writes to stderr is there for the last check.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // past the beep
  ASSERT_TRUE(send_key(x.name, win, "q"));
  ASSERT_TRUE(wait_mav(run, 10000));
  EXPECT_EQ(run.result.code, 0);
  EXPECT_EQ(run.result.err, "");
}

#endif  // MAV_HAVE_SDL

}  // namespace
}  // namespace mav::test
