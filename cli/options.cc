// Reading and checking the command line into RunState::opt.
#include "cli/options.h"

#include "common/fatal.h"
#include "common/wrap.h"
#include "output/png_writer.h"
#include "run_state.h"
#include "synth/line_synth.h"

namespace mav {

void showparms(RunState& r) {
  say(r, "%s",
      "\nUsage: mav input.ext output.ext options\n\n"
      "options: -a#       : Algorithm number, range 1 to 4 (default 2)\n"
      "         -b##      : Adaptive background value, range 1 to 64\n"
      "         -c        : Generate random 16-color background\n"
      "         -d###     : Density value, range 0 to 100 (default 50)\n"
      "         -e        : Extrapolate missing background pixels\n"
      "         -f##      : Depth of field value, range 1 to 16 (default 2)\n"
      "         -i        : Add indexing triangles to top of MAV\n"
      "         -mccc.ext : Background map file name\n"
      "         -n        : Produce a precedence reversed (negative) image\n"
      "         -o####    : Horizontal scan origin, range 0 to width (default 0)\n"
      "         -pccc.ext : Tiled pattern file name, any size (GIF, PNG, TGA, PNM)\n"
      "         -q#       : Smoothness (sub-pixel depth), 1, 2, 4 or 8 (default 1)\n"
      "         -r#####   : Seed value for random generator, range 1-32767 (default 1)\n"
      "         -s###     : Strip count, range 1-width (default 8)\n"
      "         -t        : Generate type 2 TGA output file\n"
      "         -v        : Display image on video while processing\n"
      "         -w####    : Width of output image, range 0 to 120 inches (default 10)\n"
      "         -x####    : Background shift value, range 0 to width (default 0)\n"
      "         -y####    : Depth map shift value, range 0 to width (default 0)\n\n");
}

int16_t read_number(const char* text) {
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  uint16_t v = 0;  // the value modulo 65536, however many digits there are
  for (; *p >= '0' && *p <= '9'; ++p) v = u16(v * 10 + (*p - '0'));
  return s16(negative ? -int32_t(v) : int32_t(v));
}

namespace {

// One valued option: where it goes, its Missing message, and its accepted range with the
// name the out-of-range message gives it.
struct Valued {
  char letter;
  int16_t Settings::*field;
  const char* missing;
  const char* quantity;  // nullptr: not tested while the options are read
  int16_t lo, hi;
};

constexpr Valued valued[] = {
    {'a', &Settings::algorithm, "Missing algorithm number\n", "Algorithm number", 1, 4},
    {'b', &Settings::adapt, "Missing adaptive background substitution value\n", "Adaptive background offset", 1, 64},
    {'d', &Settings::density, "Missing density value\n", "Density value", 0, 100},
    {'f', &Settings::field, "Missing depth of field value\n", "Depth of field value", 1, 16},
    {'o', &Settings::origin, "Missing origin value\n", "Origin value", 0, INT16_MAX},
    {'r', &Settings::seed, "Missing random seed value\n", nullptr, 0, 0},
    {'s', &Settings::stripc, "Missing strip count value\n", nullptr, 0, 0},
    // A display width of 0 would divide by zero in the scale; it is refused here.
    {'w', &Settings::dispw, "Missing display width value\n", "Display width value", 1, 120},
    {'x', &Settings::bshift, "Missing background shift value\n", "Background shift value", 0, INT16_MAX},
    {'y', &Settings::dshift, "Missing depth map shift value\n", "Depth map shift value", 0, INT16_MAX},
};

struct Flag {
  char letter;
  int16_t Settings::*field;
};

constexpr Flag flags[] = {{'c', &Settings::color_back}, {'e', &Settings::expand},  {'i', &Settings::index_points},
                          {'n', &Settings::direction},  {'t', &Settings::outfile}, {'v', &Settings::display}};

[[noreturn]] void out_of_range(RunState& r, const char* quantity, int16_t value) {
  error(r, "%s, %i, is out of range\n", quantity, value);
}

// The output file can hold true colour: a TGA file (-t) or a name ending in ".png".
bool true_colour_file(const Settings& o) { return o.outfile != 0 || is_png_name(o.oname); }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

void take_option(RunState& r, char* arg) {
  if (arg[0] != '-' && arg[0] != '+' && arg[0] != '/') error(r, "Invalid switch\n");
  char letter = lower(arg[1]);
  if (letter == '?') {
    showparms(r);
    return;
  }
  for (const Flag& f : flags) {
    if (f.letter == letter) {
      r.opt.*f.field = 1;
      return;
    }
  }
  if (letter == 'q') {
    if (arg[2] == '\0') error(r, "Missing smoothness value\n");
    const int16_t k = read_number(arg + 2);
    r.opt.smooth = k;
    if (k != 1 && k != 2 && k != 4 && k != 8) out_of_range(r, "Smoothness value", k);
    return;
  }
  if (letter == 'm') {
    if (arg[2] == '\0') error(r, "Missing map file name\n");
    r.opt.bname = arg + 2;
    r.opt.map_file = 1;
    return;
  }
  if (letter == 'p') {
    if (arg[2] == '\0') error(r, "Missing pattern file name\n");
    r.opt.pname = arg + 2;
    r.opt.pattern_file = 1;
    return;
  }
  for (const Valued& v : valued) {
    if (v.letter != letter || letter == '\0') continue;
    if (arg[2] == '\0') error(r, "%s", v.missing);
    int16_t value = read_number(arg + 2);
    r.opt.*v.field = value;
    if (v.quantity && (value < v.lo || value > v.hi)) out_of_range(r, v.quantity, value);
    return;
  }
  error(r, "Unknown option: %s\n", arg);
}

}  // namespace

void parse_options(RunState& r, int argc, char** argv) {
  r.opt = Settings{};
  if (argc < 3) {
    showparms(r);
    throw ExitRequest{0};
  }
  r.opt.iname = argv[1];
  r.opt.oname = argv[2];
  for (int i = 3; i < argc; ++i) take_option(r, argv[i]);

  // A tiled pattern is a bit-mapped background too.
  const bool bitmapped = r.opt.map_file == 1 || r.opt.pattern_file == 1;
  if (bitmapped && r.opt.display == 1) error(r, "Video display is not available with bit-mapped background files\n");
  if (bitmapped && r.opt.color_back == 1) error(r, "Random color and bit-mapped color are mutually exclusive\n");
  if (r.opt.origin > 0 && r.opt.algorithm == 3) error(r, "Origin option cannot be used with algorithm three\n");
  set_limit(r);
  // A 16-bit seed is never above 32767, so only the lower bound can fail.
  if (r.opt.seed < 1) out_of_range(r, "Random number seed value", r.opt.seed);
  if (r.opt.map_file == 1 && r.opt.pattern_file == 1)
    error(r, "Background map and pattern file are mutually exclusive\n");
  if (r.opt.smooth > 1 && r.opt.display == 1) error(r, "Video display is not available with smoothness above 1\n");
  if (r.opt.smooth > 1 && colour_output(r.opt) && !true_colour_file(r.opt))
    error(r, "Smooth colour output needs a TGA or PNG output file\n");
  if (r.opt.outfile == 1 && is_png_name(r.opt.oname)) error(r, "TGA output (-t) cannot be written to a .png file\n");
  srand(r.rng, static_cast<uint32_t>(r.opt.seed));
}

}  // namespace mav
