// The machine platform in process: the reasons it gives when no window can be had (and its
// silence on stderr), the window's size, palettes and keys on a private Xvfb screen, the real
// delay, and the beep recorded through SDL's disk audio driver and measured.
#include "platform/platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "cli/program.h"
#include "run_state.h"
#include "tests/display_support.h"
#include "tests/support.h"

namespace mav::test {
namespace {

// Sets or removes environment variables for one test and puts them back after it.
struct EnvGuard {
  std::map<std::string, std::optional<std::string>> saved;
  void set(const std::string& k, const char* v) {
    if (!saved.count(k)) {
      const char* old = std::getenv(k.c_str());
      saved[k] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (v)
      setenv(k.c_str(), v, 1);
    else
      unsetenv(k.c_str());
  }
  ~EnvGuard() {
    for (auto& [k, v] : saved) {
      if (v)
        setenv(k.c_str(), v->c_str(), 1);
      else
        unsetenv(k.c_str());
    }
  }
};

// Standard input on /dev/null and standard error into a file while it lives, so the platform
// takes no terminal and whatever reaches stderr can be read back.
struct QuietStdio {
  int saved_in = -1, saved_err = -1;
  TempDir dir;
  std::string path = dir.file("stderr");
  QuietStdio() {
    std::fflush(stderr);
    saved_in = dup(0);
    saved_err = dup(2);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    close(null);
    int f = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(f, 2);
    close(f);
  }
  std::string err() {
    std::fflush(stderr);
    Bytes b = read_file(path);
    return std::string(b.begin(), b.end());
  }
  ~QuietStdio() {
    std::fflush(stderr);
    dup2(saved_in, 0);
    dup2(saved_err, 2);
    close(saved_in);
    close(saved_err);
  }
};

struct ModeCase {
  int16_t driver, mode;
};

// What initgraph reports without a usable window system.
struct NoWindowCase {
  const char* label;
  const char* display;
  const char* wayland;
  const char* runtime_dir;
  const char* reason_word;  // a word the reason must contain
};

// The machine platform for one test, closed however the test ends.
struct OpenPlatform {
  Platform* p = platform_open();
  OpenPlatform() = default;
  OpenPlatform(const OpenPlatform&) = delete;
  OpenPlatform& operator=(const OpenPlatform&) = delete;
  void close() {
    platform_close(p);
    p = nullptr;
  }
  ~OpenPlatform() { close(); }
};

class PlatformNoWindow : public ::testing::TestWithParam<NoWindowCase> {};

TEST_P(PlatformNoWindow, ReasonGivenAndStderrStaysEmpty) {
  const NoWindowCase& c = GetParam();
  EnvGuard env;
  env.set("DISPLAY", c.display);
  env.set("WAYLAND_DISPLAY", c.wayland);
  env.set("XDG_RUNTIME_DIR", c.runtime_dir);
  QuietStdio quiet;
  OpenPlatform open;
  Platform* p = open.p;
  ASSERT_NE(p, nullptr);
  int16_t driver = 9, mode = 2;
  initgraph(p, &driver, &mode, "");
  int16_t code = graphresult(p);
  EXPECT_NE(code, 0);
  std::string reason = grapherrormsg(p, code);
#ifdef MAV_HAVE_SDL
  EXPECT_NE(reason.find(c.reason_word), std::string::npos) << reason;
#else
  EXPECT_NE(reason.find("without the SDL2 preview window"), std::string::npos) << reason;
#endif
  putpixel(p, 1, 1, 15);  // ignored without a window
  closegraph(p);
  closegraph(p);
  EXPECT_EQ(kbhit(p), 0);
  open.close();
  EXPECT_EQ(quiet.err(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlatformNoWindow,
    ::testing::Values(NoWindowCase{"NeitherSet", nullptr, nullptr, nullptr, "DISPLAY"},
                      NoWindowCase{"EmptyDisplay", "", nullptr, nullptr, "DISPLAY"},
                      NoWindowCase{"WaylandWithoutRuntimeDir", nullptr, "wayland-0", nullptr, "Wayland"},
                      NoWindowCase{"WaylandNoServer", nullptr, "wayland-mav-none", "/tmp", "Wayland"},
                      NoWindowCase{"X11NoServer", ":31999", nullptr, nullptr, "X display"}),
    [](const auto& p) { return std::string(p.param.label); });

TEST(Platform, NoKeyboardWithoutTerminalOrWindow) {
  EnvGuard env;
  env.set("DISPLAY", nullptr);
  env.set("WAYLAND_DISPLAY", nullptr);
  QuietStdio quiet;
  OpenPlatform open;
  Platform* p = open.p;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(kbhit(p), 0);
  EXPECT_EQ(getch(p), 0);  // never blocks when there is nothing to read keys from
  open.close();
}

TEST(Platform, DelayIsARealSleep) {
  QuietStdio quiet;
  OpenPlatform open;
  Platform* p = open.p;
  auto t0 = std::chrono::steady_clock::now();
  delay(p, 60);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(ms, 60);
  EXPECT_LT(ms, 1000);
  open.close();
}

#ifdef MAV_HAVE_SDL

TEST(Platform, InvalidModeIsRefused) {
  EnvGuard env;
  env.set("DISPLAY", ":31998");
  QuietStdio quiet;
  OpenPlatform open;
  Platform* p = open.p;
  for (ModeCase m : {ModeCase{2, 0}, ModeCase{1, 0}, ModeCase{9, 1}, ModeCase{0, 0}}) {
    initgraph(p, &m.driver, &m.mode, "");
    EXPECT_NE(graphresult(p), 0) << m.driver << "/" << m.mode;
  }
  open.close();
  EXPECT_EQ(quiet.err(), "");
}

// The beep as a square wave in SDL's disk audio file (signed 16-bit mono at 44100 Hz).
struct Tone {
  double hertz;
  double start_ms, ms;
};

std::vector<Tone> measure_tones(const std::vector<int16_t>& s, int rate) {
  // Half periods are runs of samples of one sign; silence (0) ends a tone. Within one tone the
  // half periods are the whole numbers next to its true length, so a run more than a sample
  // away from the tone's mean half period starts the next tone.
  struct Run {
    size_t start, length;
  };
  std::vector<std::vector<Run>> tones;
  std::vector<Run> current;
  double sum = 0;
  auto finish = [&]() {
    if (!current.empty()) tones.push_back(current);
    current.clear();
    sum = 0;
  };
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == 0) {
      finish();
      ++i;
      continue;
    }
    size_t j = i;
    while (j < s.size() && s[j] != 0 && (s[j] > 0) == (s[i] > 0)) ++j;
    double length = static_cast<double>(j - i);
    if (current.size() >= 4 && std::fabs(length - sum / static_cast<double>(current.size())) > 1.0) finish();
    current.push_back({i, j - i});
    sum += length;
    i = j;
  }
  finish();
  std::vector<Tone> out;
  for (const auto& t : tones) {
    if (t.size() < 4) continue;  // a stray fragment at a tone's edge
    size_t first = t.front().start, end = t.back().start + t.back().length;
    // The frequency from the whole half periods inside the tone.
    double span = static_cast<double>(t.back().start - t[1].start);
    double hertz = (static_cast<double>(t.size() - 2) / 2.0) * rate / span;
    out.push_back(
        {hertz, 1000.0 * static_cast<double>(first) / rate, 1000.0 * static_cast<double>(end - first) / rate});
  }
  return out;
}

TEST(Platform, BeepThroughDiskAudioHasThreeTonesOfEightyMs) {
  TempDir dir;
  std::string wav = dir.file("beep.raw");
  EnvGuard env;
  env.set("SDL_AUDIODRIVER", "disk");
  env.set("SDL_DISKAUDIOFILE", wav.c_str());
  QuietStdio quiet;
  {
    OpenPlatform open;
    beep(open.p);
    open.close();
  }
  EXPECT_EQ(quiet.err(), "");
  Bytes raw = read_file(wav);
  ASSERT_GT(raw.size(), 44100u * 2 / 5) << "the disk audio driver wrote too little";
  std::vector<int16_t> samples(raw.size() / 2);
  std::memcpy(samples.data(), raw.data(), samples.size() * 2);
  std::vector<Tone> tones = measure_tones(samples, 44100);
  ASSERT_EQ(tones.size(), 3u);
  const double expected[] = {1300, 1600, 1900};
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_NEAR(tones[k].hertz, expected[k], 15.0) << "tone " << k;
    EXPECT_NEAR(tones[k].ms, 80.0, 1.0) << "tone " << k;
  }
  // One tone follows the other without a gap.
  EXPECT_NEAR(tones[1].start_ms - tones[0].start_ms, 80.0, 1.0);
  EXPECT_NEAR(tones[2].start_ms - tones[1].start_ms, 80.0, 1.0);
}

TEST(Platform, NoAudioDeviceIsSilenceAndTheRunGoesOn) {
  EnvGuard env;
  env.set("SDL_AUDIODRIVER", "mav-no-such-driver");
  QuietStdio quiet;
  OpenPlatform open;
  auto t0 = std::chrono::steady_clock::now();
  beep(open.p);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(ms, 240);  // the delays still take their time
  open.close();
  EXPECT_EQ(quiet.err(), "");
}

// The window on a private X screen.
class PlatformWindow : public ::testing::Test {
 protected:
  VirtualDisplay x;
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xdotool", "import"})
      if (!program_installed(tool)) GTEST_SKIP() << tool << " is not installed";
    ASSERT_TRUE(x.start(1024, 768)) << "Xvfb did not start";
  }
};

// The expected screen colours, as BGI shows them.
constexpr uint8_t ega[16][3] = {{0, 0, 0},     {0, 0, 170},    {0, 170, 0},    {0, 170, 170},
                                {170, 0, 0},   {170, 0, 170},  {170, 85, 0},   {170, 170, 170},
                                {85, 85, 85},  {85, 85, 255},  {85, 255, 85},  {85, 255, 255},
                                {255, 85, 85}, {255, 85, 255}, {255, 255, 85}, {255, 255, 255}};
constexpr uint8_t cga_c1[4][3] = {{0, 0, 0}, {85, 255, 255}, {255, 85, 255}, {255, 255, 255}};

struct WindowCase {
  int16_t driver, mode;
  int width, height, colours;
  int scale_x, scale_y;  // window pixels per screen pixel on a 1024 by 768 screen
};

TEST_F(PlatformWindow, ModesSizesAndPalettes) {
  EnvGuard env;
  env.set("DISPLAY", x.name.c_str());
  QuietStdio quiet;
  TempDir dir;
  const WindowCase cases[] = {
      {1, 1, 320, 200, 4, 3, 3},
      {3, 0, 640, 200, 16, 1, 2},
      {3, 1, 640, 350, 16, 1, 1},
      {9, 2, 640, 480, 16, 1, 1},
  };
  OpenPlatform open;
  Platform* p = open.p;
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    int16_t d = c.driver, m = c.mode;
    initgraph(p, &d, &m, "");
    ASSERT_EQ(graphresult(p), 0) << grapherrormsg(p, graphresult(p));
    // Colour numbers 0 to 63 along row 0 and 64 to 255 with the row's negative ones on row 5;
    // the pixel at (10, 3) is set twice, the last colour wins; (-1, 0) and the far edge clip.
    for (int16_t i = 0; i < 64; ++i) putpixel(p, i, 0, i);
    for (int16_t i = 0; i < 192; ++i) putpixel(p, i, 5, static_cast<int16_t>(64 + i));
    putpixel(p, 10, 3, 2);
    putpixel(p, 10, 3, 7);
    putpixel(p, -1, 0, 15);
    putpixel(p, static_cast<int16_t>(c.width), 0, 15);
    putpixel(p, 0, static_cast<int16_t>(c.height), 15);
    putpixel(p, static_cast<int16_t>(c.width - 1), static_cast<int16_t>(c.height - 1), 255);
    EXPECT_EQ(kbhit(p), 0);  // brings the window up to date
    unsigned long win = find_mav_window(x.name, 5000);
    ASSERT_NE(win, 0u);
    Rgb shot;
    ASSERT_TRUE(screenshot(x.name, win, dir.file("shot.ppm"), shot));
    ASSERT_EQ(shot.width, c.width * c.scale_x);
    ASSERT_EQ(shot.height, c.height * c.scale_y);
    auto expect_pixel = [&](int px, int py, int colour) {
      const uint8_t* want = c.colours == 4 ? cga_c1[colour % 4] : ega[colour % 16];
      for (int dy = 0; dy < c.scale_y; ++dy)
        for (int dx = 0; dx < c.scale_x; ++dx) {
          const uint8_t* got = shot.at(px * c.scale_x + dx, py * c.scale_y + dy);
          ASSERT_TRUE(got[0] == want[0] && got[1] == want[1] && got[2] == want[2])
              << "pixel (" << px << ", " << py << ") colour " << colour << ": got " << int(got[0]) << "," << int(got[1])
              << "," << int(got[2]);
        }
    };
    for (int i = 0; i < 64; ++i) expect_pixel(i, 0, i);
    for (int i = 0; i < 192; ++i) expect_pixel(i, 5, 64 + i);
    expect_pixel(10, 3, 7);
    expect_pixel(11, 3, 0);
    expect_pixel(c.width - 1, c.height - 1, 255);
    expect_pixel(c.width - 1, 0, 0);
    expect_pixel(0, c.height - 1, 0);
    closegraph(p);
    EXPECT_EQ(find_mav_window(x.name, 0), 0u) << "the window stays after closegraph";
  }
  open.close();
  EXPECT_EQ(quiet.err(), "");
}

TEST_F(PlatformWindow, KeysOfTheWindow) {
  EnvGuard env;
  env.set("DISPLAY", x.name.c_str());
  QuietStdio quiet;
  OpenPlatform open;
  Platform* p = open.p;
  int16_t d = 9, m = 2;
  initgraph(p, &d, &m, "");
  ASSERT_EQ(graphresult(p), 0);
  unsigned long win = find_mav_window(x.name, 5000);
  ASSERT_NE(win, 0u);
  auto wait_key = [&]() {
    for (int i = 0; i < 400; ++i) {
      if (kbhit(p)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };
  struct KeyCase {
    const char* name;
    int code;
  };
  for (KeyCase k :
       {KeyCase{"Escape", 27}, KeyCase{"a", 'a'}, KeyCase{"Left", 0}, KeyCase{"F1", 0}, KeyCase{"Return", 13}}) {
    ASSERT_TRUE(send_key(x.name, win, k.name));
    ASSERT_TRUE(wait_key()) << k.name;
    EXPECT_EQ(kbhit(p), 1) << "looking twice still finds the key";
    EXPECT_EQ(getch(p), k.code) << k.name;
    EXPECT_EQ(kbhit(p), 0) << k.name << " gave more than one key";
  }
  // A modifier alone is no key.
  ASSERT_TRUE(send_key(x.name, win, "shift"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(kbhit(p), 0);
  closegraph(p);
  open.close();
  EXPECT_EQ(quiet.err(), "");
}

#endif  // MAV_HAVE_SDL

}  // namespace
}  // namespace mav::test
