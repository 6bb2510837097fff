// The library from C++: eight runs at once on eight threads, each equal to the program's run
// of the same command line byte for byte; inputs from memory and as raw samples; messages
// through the callback in the program's order; and the failures as values.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "include/mav.h"
#include "tests/support.h"

namespace mav::test {
namespace {

const std::string examples = std::string(MAV_SOURCE_DIR) + "/examples/";

struct LibraryRun {
  std::string depth;                 // an example's name
  std::vector<std::string> options;  // the program's options for the same run
  mav_options set;                   // the library's
  std::string pattern, map;          // examples given from memory
  const char* ext;
  int threads = 0;  // mav_set_threads
};

mav_options with(void (*change)(mav_options&)) {
  mav_options o;
  mav_options_init(&o);
  change(o);
  return o;
}

std::vector<LibraryRun> runs() {
  return {
      {"sphere.tga", {"-i"}, with([](mav_options& o) { o.index = 1; }), "", "", "gif"},
      {"knot.tga", {"-a3", "-s6"}, with([](mav_options& o) { o.algorithm = 3, o.strips = 6; }), "", "", "gif"},
      {"torus.tga",
       {"-t", "-a4", "-c"},
       with([](mav_options& o) { o.format = MAV_TGA, o.algorithm = 4, o.colours = 1; }),
       "",
       "",
       "tga"},
      {"ripple.png", {"-q4"}, with([](mav_options& o) { o.format = MAV_PNG, o.smooth = 4; }), "", "", "png"},
      {"text.gif",
       {"-n", "-b8", "-d30"},
       with([](mav_options& o) { o.negative = 1, o.adaptive = 8, o.density = 30; }),
       "",
       "",
       "gif"},
      {"sphere.tga",
       {"-ptile.gif", "-x5", "-y7"},
       with([](mav_options& o) { o.pattern_shift = 5, o.depth_shift = 7; }),
       "tile.gif",
       "",
       "gif"},
      {"sphere.tga",
       {"-mpattern.gif", "-e", "-o100"},
       with([](mav_options& o) { o.fill = 1, o.origin = 100; }),
       "",
       "pattern.gif",
       "gif"},
      {"planes.tga",
       {"-pphoto.tga", "-q2", "-w6", "-r77"},
       with([](mav_options& o) { o.format = MAV_PNG, o.smooth = 2, o.width = 6, o.seed = 77; }),
       "photo.tga",
       "",
       "png"},
  };
}

struct Made {
  mav_status status = MAV_OK;
  std::string messages;
  Bytes picture;
};

Made make(const LibraryRun& c) {
  const Bytes depth = read_file(examples + c.depth);
  const Bytes pattern = c.pattern.empty() ? Bytes{} : read_file(examples + c.pattern);
  const Bytes map = c.map.empty() ? Bytes{} : read_file(examples + c.map);
  Made m;
  mav_run* run = mav_run_new(&c.set);
  mav_set_depth_memory(run, depth.data(), depth.size(), c.depth.c_str());
  if (!c.pattern.empty()) mav_set_pattern_memory(run, pattern.data(), pattern.size(), c.pattern.c_str());
  if (!c.map.empty()) mav_set_background_memory(run, map.data(), map.size(), c.map.c_str());
  mav_set_output_memory(run);
  mav_set_threads(run, c.threads);
  mav_callbacks cb{};
  cb.user = &m.messages;
  cb.message = [](void* user, const char* text, size_t n) { static_cast<std::string*>(user)->append(text, n); };
  mav_set_callbacks(run, &cb);
  m.status = mav_make(run);
  size_t size = 0;
  const unsigned char* p = mav_output(run, &size);
  m.picture.assign(p, p + size);
  mav_run_free(run);
  return m;
}

// A run on one thread, as a caller making runs side by side asks, makes the same picture.
TEST(Library, OneThreadMakesTheSamePicture) {
  for (const LibraryRun& c : runs()) {
    const Made many = make(c);
    LibraryRun one = c;
    one.threads = 1;
    EXPECT_TRUE(make(one).picture == many.picture) << c.depth;
  }
  mav_run* run = mav_run_new(nullptr);
  EXPECT_EQ(mav_set_threads(run, -1), MAV_ERROR_USAGE);
  EXPECT_EQ(mav_set_threads(nullptr, 1), MAV_ERROR_USAGE);
  mav_run_free(run);
}

TEST(Library, EightRunsAtOnceEqualThePrograms) {
  const std::vector<LibraryRun> cases = runs();
  TempDir dir;
  for (const char* name : {"tile.gif", "pattern.gif", "photo.tga"})
    write_file(dir.file(name), read_file(examples + name));
  std::vector<Bytes> want;
  std::vector<std::string> console;
  for (const LibraryRun& c : cases) {
    std::vector<std::string> args = {examples + c.depth, std::string("out.") + c.ext};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ProcResult p = run_mav(args, dir.path);
    ASSERT_EQ(p.code, 0) << c.depth << p.out;
    want.push_back(read_file(dir.file(std::string("out.") + c.ext)));
    console.push_back(p.out);
  }
  std::vector<Made> got(cases.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < cases.size(); ++i) threads.emplace_back([&, i] { got[i] = make(cases[i]); });
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(got[i].status, MAV_OK) << i;
    EXPECT_TRUE(got[i].picture == want[i]) << cases[i].depth << " " << i;
    // The program's console is the library's messages with the progress line around them.
    std::string messages = console[i];
    for (size_t at; (at = messages.find("Line: ")) != std::string::npos;)
      messages.erase(at, messages.find('\r', at) + 1 - at);
    EXPECT_EQ(got[i].messages + "\n", messages) << i;
  }
}

// A depth map given as raw 8-bit samples makes the picture of the same samples in an 8-bit grey
// TGA file; an RGB pattern the picture of the same pixels in a 24-bit TGA file.
TEST(Library, RawSamplesAreThePicturesOfTheirFiles) {
  const uint16_t w = 120, h = 50;
  TgaSpec depth;
  depth.width = w;
  depth.height = h;
  TgaSpec pattern;
  pattern.type = 2;
  pattern.bits = 24;
  pattern.width = 9;
  pattern.height = 7;
  Bytes grey, rgb;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) grey.push_back(uint8_t((x - 60) * (x - 60) / 15 + y));
  for (int i = 0; i < 9 * 7; ++i) rgb.insert(rgb.end(), {uint8_t(i * 37), uint8_t(i * 11), uint8_t(255 - i)});
  depth.pixels = grey;
  for (size_t i = 0; i < rgb.size(); i += 3)
    pattern.pixels.insert(pattern.pixels.end(), {rgb[i + 2], rgb[i + 1], rgb[i]});
  TempDir dir;
  write_file(dir.file("d.tga"), make_tga(depth));
  write_file(dir.file("p.tga"), make_tga(pattern));
  ASSERT_EQ(run_mav({"d.tga", "o.gif", "-pp.tga", "-s5"}, dir.path).code, 0);

  mav_options o;
  mav_options_init(&o);
  o.strips = 5;
  mav_run* run = mav_run_new(&o);
  ASSERT_EQ(mav_set_depth_samples(run, grey.data(), w, h, w, 8), MAV_OK);
  ASSERT_EQ(mav_set_pattern_rgb(run, rgb.data(), 9, 7, 27), MAV_OK);
  mav_set_output_memory(run);
  ASSERT_EQ(mav_make(run), MAV_OK) << mav_error_message(run);
  size_t size = 0;
  const unsigned char* p = mav_output(run, &size);
  EXPECT_TRUE(Bytes(p, p + size) == read_file(dir.file("o.gif")));
  mav_run_free(run);
}

// The depth map read whole: the samples the rows would use, the negative image flipped.
TEST(Library, ReadDepthGivesTheSamplesOfTheRows) {
  const uint16_t values[6] = {0, 1, 258, 40000, 65535, 7};
  Bytes pgm;
  for (char c : std::string("P5\n3 2\n65535\n")) pgm.push_back(uint8_t(c));
  for (uint16_t v : values) pgm.insert(pgm.end(), {uint8_t(v >> 8), uint8_t(v & 0xFF)});
  for (int negative : {0, 1}) {
    mav_options o;
    mav_options_init(&o);
    o.negative = negative;
    mav_run* run = mav_run_new(&o);
    mav_set_depth_memory(run, pgm.data(), pgm.size(), "d.pgm");
    const unsigned short* samples = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(mav_read_depth(run, &samples, &w, &h), MAV_OK) << mav_error_message(run);
    ASSERT_EQ(w, 3);
    ASSERT_EQ(h, 2);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(samples[i], negative ? 65535 - values[i] : values[i]) << i;
    EXPECT_EQ(mav_make(run), MAV_ERROR_USAGE);  // a run is used once
    mav_run_free(run);
  }
  mav_run* run = mav_run_new(nullptr);
  mav_set_depth_file(run, "/no/such.pgm");
  const unsigned short* samples = nullptr;
  int w = -1, h = -1;
  EXPECT_EQ(mav_read_depth(run, &samples, &w, &h), MAV_ERROR_FILE);
  EXPECT_EQ(samples, nullptr);
  EXPECT_EQ(w, 0);
  mav_run_free(run);
}

// Failures are values with the program's text, of the kind the text says; a run is made once.
TEST(Library, FailuresAreValues) {
  const Bytes sphere = read_file(examples + "sphere.tga");
  struct Case {
    void (*set)(mav_options&);
    const char* depth;  // null: the sphere from memory
    mav_status status;
    std::string message;
  };
  const Case cases[] = {
      {[](mav_options& o) { o.density = 101; }, nullptr, MAV_ERROR_OPTIONS, "Density value, 101, is out of range\n"},
      {[](mav_options& o) { o.smooth = 3; }, nullptr, MAV_ERROR_OPTIONS, "Smoothness value, 3, is out of range\n"},
      {[](mav_options& o) { o.seed = 40000; }, nullptr, MAV_ERROR_OPTIONS,
       "Random number seed value, 40000, is out of range\n"},
      {[](mav_options& o) { o.origin = 5, o.algorithm = 3; }, nullptr, MAV_ERROR_OPTIONS,
       "Origin option cannot be used with algorithm three\n"},
      {[](mav_options& o) { o.strips = 400; }, nullptr, MAV_ERROR_INPUT, "Strip count value, 400, is out of range\n"},
      {[](mav_options&) {}, "/no/such.tga", MAV_ERROR_FILE, "Cannot open input file \"/no/such.tga\"."},
  };
  for (const Case& c : cases) {
    mav_options o;
    mav_options_init(&o);
    c.set(o);
    mav_run* run = mav_run_new(&o);
    if (c.depth)
      mav_set_depth_file(run, c.depth);
    else
      mav_set_depth_memory(run, sphere.data(), sphere.size(), nullptr);
    EXPECT_EQ(mav_make(run), c.status) << c.message;
    EXPECT_EQ(mav_error_message(run), c.message);
    EXPECT_EQ(mav_error_plain(run), 0);
    EXPECT_EQ(mav_make(run), MAV_ERROR_USAGE);
    mav_run_free(run);
  }
  // A damaged file in memory is named as the caller names it.
  const Bytes cut(sphere.begin(), sphere.begin() + 400);
  mav_run* run = mav_run_new(nullptr);
  mav_set_depth_memory(run, cut.data(), cut.size(), "cut.tga");
  EXPECT_EQ(mav_make(run), MAV_ERROR_INPUT);
  EXPECT_EQ(std::string(mav_error_message(run)), "Premature EOF reading input file: cut.tga\n");
  mav_run_free(run);
  EXPECT_EQ(mav_make(nullptr), MAV_ERROR_USAGE);
  run = mav_run_new(nullptr);
  EXPECT_EQ(mav_make(run), MAV_ERROR_USAGE);
  EXPECT_EQ(std::string(mav_error_message(run)), "No depth map given\n");
  mav_run_free(run);
}

}  // namespace
}  // namespace mav::test
