// Reveal: the accuracy table and the speed. Stereograms of the test scene (640 x 480, 16-bit)
// made by mav with each algorithm, -q4, random colours and two patterns, and by Netpbm's
// pamstereogram, each also through JPEG at quality 75 (cjpeg, djpeg), revealed through the
// library and compared with the true separations, beside the goals; the -w/-f exactness share;
// then a 1920 x 1080 stereogram revealed by the built program on 4 processors and on one
// (taskset), with its peak memory (GNU time), beside the goals.
//
// Usage: build/bench/reveal_bench
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/reveal_quality.h"

namespace {

using namespace mav::test;

// A file that cannot be opened comes back as an empty vector, since the iterator of a failed
// stream equals the end iterator from the start.
std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
// closed before the caller hands its path to a shell command.
void write_bytes(const std::string& path, const std::vector<uint8_t>& b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

mav_options defaults() {
  mav_options o;
  mav_options_init(&o);
  return o;
}

// Goals not reached so far; row() adds to it and main turns it into the last message and the exit
// status.
int missed = 0;

// Prints one line of the table and judges it. at_least picks the direction: correlations and
// shares must reach the goal, errors, times and memory must not exceed it. A value equal to the
// goal meets it.
void row(const char* what, double value, double goal, bool at_least, const char* unit = "") {
  const bool met = at_least ? value >= goal : value <= goal;
  if (!met) ++missed;
  std::printf("%-40s %9.4f%-3s %s %-8g %s\n", what, value, unit, at_least ? ">=" : "<=", goal, met ? "" : "MISSED");
}

// The revealed picture's correlation with t (scaled separations).
double correlation_for(const std::vector<uint8_t>& picture, const Truth& t, const mav_options& as_read, int w) {
  const Revealed r = reveal_picture(picture, as_read, 0);
  if (r.status != MAV_OK) {
    // No newline here: this runs while row()'s arguments are being worked out, so the message
    // lands in front of that row. The 0 returned then misses any of the correlation goals.
    std::printf("  (%s)", r.message.c_str());
    return 0;
  }
  return correlation_of(t, std::vector<double>(r.samples.begin(), r.samples.end()), w);
}

// Median seconds of `runs` runs of a shell command.
double seconds(const std::string& command, int runs) {
  std::vector<double> t;
  for (int k = 0; k < runs; ++k) {
    // The interval takes in the shell and taskset starting up as well as the program itself.
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(t.begin(), t.end());
  // With 5 runs this is t[2], the third fastest; an even count would give the upper of the two
  // middle times.
  return t[t.size() / 2];
}

}  // namespace

int main() {
  char pattern[] = "/tmp/mav-reveal-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (!made) return 1;
  const std::string dir = made, examples = std::string(MAV_SOURCE_DIR) + "/examples/";
  const Scene s = reveal_scene();
  const int w = s.width, h = s.height;
  std::printf("accuracy on a %d x %d scene (a ball, a card, a sloping floor)\n", w, h);
  std::printf("%-40s %12s    %s\n", "picture", "reached", "goal");
  struct Case {
    const char* name;
    mav_options o;
    std::string pattern;
    double goal;
  };
  // Takes a plain function pointer, so the lambdas passed in must capture nothing; each changes a
  // fresh set of defaults.
  auto with = [](void (*change)(mav_options&)) {
    mav_options o = defaults();
    change(o);
    return o;
  };
  const bool jpeg = have_programs({"cjpeg", "djpeg", "pamdepth", "giftopnm"});
  const Case cases[] = {
      {"mav -a1 (strip), random dots", with([](mav_options& o) { o.algorithm = 1; }), "", 0.99},
      {"mav -a2 (pairs), random dots", defaults(), "", 0.99},
      {"mav -a3 (links), random dots", with([](mav_options& o) { o.algorithm = 3; }), "", 0.99},
      {"mav -a4 (perspective), random dots", with([](mav_options& o) { o.algorithm = 4; }), "", 0.99},
      {"mav -q4, random dots", with([](mav_options& o) { o.smooth = 4; }), "", 0.99},
      {"mav -c, random colours", with([](mav_options& o) { o.colours = 1; }), "", 0.99},
      {"mav -p tile.gif -w20", with([](mav_options& o) { o.width = 20; }), examples + "tile.gif", 0.97},
      {"mav -p photo.tga", defaults(), examples + "photo.tga", 0.97},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> picture = make_stereogram(s, c.o, c.pattern);
    mav_options as_read = c.o;
    // The picture is read with the geometry that made it, such as the -w20 of the tile case; only
    // the colour setting is dropped. The truth still comes from c.o.
    as_read.colours = 0;
    const Truth t = mav_truth(s, c.o);
    std::string name = std::string(c.name) + ": correlation";
    row(name.c_str(), correlation_for(picture, t, as_read, w), c.goal, true);
    // Of the cases above, only the plain -a2 one can pass: the others differ in algorithm,
    // smoothing, colours or pattern.
    if (jpeg && c.pattern.empty() && c.o.colours == 0 && c.o.algorithm == 2 && c.o.smooth == 1) {
      write_bytes(dir + "/m.gif", picture);
      if (shell("giftopnm " + dir + "/m.gif 2>/dev/null | cjpeg -quality 75 | djpeg -pnm > " + dir + "/mj.pnm")) {
        name = std::string(c.name) + ", JPEG q75";
        row(name.c_str(), correlation_for(read_bytes(dir + "/mj.pnm"), t, as_read, w), 0.9, true);
      }
    }
  }
  {
    // One set of options makes the picture, gives the truth and turns the result into separations,
    // so both sides are in pixels and can be subtracted.
    const mav_options o = with([](mav_options& q) { q.smooth = 4; });
    const Revealed r = reveal_picture(make_stereogram(s, o), o, 1);
    row("mav -q4: mean error on smooth surfaces", smooth_error(mav_truth(s, o), formula_separations(r, o), w, h), 0.3,
        false, " px");
  }
  if (have_programs({"pamstereogram", "pamtopnm", "pamdepth"})) {
    write_bytes(dir + "/d.pgm", scene_pgm(s));
    const Truth t = pam_truth(s);
    // The fixed seed gives the same dots on every run. 100 dots per inch times 2.56 inches puts
    // the eyes 256 pixels apart.
    const std::string make =
        "pamstereogram -randomseed=1 -dpi=100 -eyesep=2.56 -depth=0.3333 " + dir + "/d.pgm 2>/dev/null";
    if (shell(make + " | pamtopnm | pamdepth 255 2>/dev/null > " + dir + "/p.pgm")) {
      row("pamstereogram, random dots: correlation", correlation_for(read_bytes(dir + "/p.pgm"), t, defaults(), w),
          0.97, true);
      if (jpeg && shell("cjpeg -quality 75 " + dir + "/p.pgm | djpeg -pnm > " + dir + "/pj.pgm"))
        row("pamstereogram, JPEG q75: correlation", correlation_for(read_bytes(dir + "/pj.pgm"), t, defaults(), w), 0.9,
            true);
    }
    // "pamstereogram" is 13 letters long, so the cut falls right after the program's name and the
    // new option goes in ahead of the others.
    if (shell(make.substr(0, 13) + " -grayscale" + make.substr(13) + " | pamtopnm | pamdepth 255 2>/dev/null > " + dir +
              "/g.pgm"))
      row("pamstereogram -grayscale: correlation", correlation_for(read_bytes(dir + "/g.pgm"), t, defaults(), w), 0.97,
          true);
  } else {
    // Rows left out do not count as missed.
    std::printf("(pamstereogram not found: its rows are left out)\n");
  }
  for (const mav_options& o : {defaults(), with([](mav_options& q) { q.width = 14, q.field = 3; })}) {
    const std::vector<uint8_t> picture = make_stereogram(s, o);
    write_bytes(dir + "/x.gif", picture);
    const Revealed r = reveal_picture(picture, o, 1);
    // The picture's dots, as netpbm decodes the GIF.
    if (!shell("giftopnm " + dir + "/x.gif 2>/dev/null | pamdepth 255 2>/dev/null > " + dir + "/x.pgm")) continue;
    const std::vector<uint8_t> pgm = read_bytes(dir + "/x.pgm");
    // The header's length varies, so the pixels are found from the end: at one byte each, the last
    // 640 x 480 = 307200 bytes.
    const size_t at = pgm.size() - size_t(w) * size_t(h);
    auto px = [&](int x, int y) { return int(pgm[at + size_t(y) * size_t(w) + size_t(x)]); };
    char name[64];
    std::snprintf(name, sizeof name, "-w%d -f%d: separations exactly true", o.width, o.field);
    row(name, 100 * exact_share(mav_truth(s, o), formula_separations(r, o), w, h, px), 95, true, " %");
  }

  // Speed and memory at 1920 x 1080.
  const Scene big = reveal_scene(1920, 1080);
  write_bytes(dir + "/big.gif", make_stereogram(big, defaults()));
  const std::string run =
      std::string("'") + MAV_BINARY + "' " + dir + "/big.gif " + dir + "/big.png --reveal > /dev/null";
  std::printf(
      "\n1920 x 1080 (default mav picture) revealed to a 16-bit PNG, median of 5, on a machine with %ld processors\n",
      sysconf(_SC_NPROCESSORS_ONLN));
  row("4 processors (taskset -c 0-3)", seconds("taskset -c 0-3 " + run, 5), 1.0, false, " s");
  row("1 processor (taskset -c 0)", seconds("taskset -c 0 " + run, 5), 3.0, false, " s");
  // Asked for by its full path because a shell's own time keyword does not take -f and -o.
  if (shell("command -v /usr/bin/time >/dev/null")) {
    shell("/usr/bin/time -f %M -o " + dir + "/mem taskset -c 0-3 " + run);
    const std::vector<uint8_t> m = read_bytes(dir + "/mem");
    // %M is the peak resident size in kilobytes, so 65536 would print as 64 MB and just meet the
    // goal. taskset replaces itself with the program, so the figure is the program's.
    row("peak memory", std::atof(std::string(m.begin(), m.end()).c_str()) / 1024, 64, false, " MB");
  }
  shell("rm -rf " + dir);
  std::printf("\n%s\n", missed ? "some goals were missed" : "every goal met");
  return missed ? 1 : 0;
}
