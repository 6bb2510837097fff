// Reading and checking the command line into the library's options.
#include "cli/options.h"

#include <cstring>

#include "common/fatal.h"
#include "common/wrap.h"
#include "engine/options.h"
#include "output/png_writer.h"
#include "reveal/reveal.h"

namespace mav {

// Turns argv into a CommandLine, or prints why it cannot. parse_options resets the result, answers
// --version and a too short command line itself, and otherwise takes two file names and hands each
// later argument to take_option, which matches a letter against small tables or passes a "--"
// argument on to take_long_option. A single value is checked as it is read, while checks between
// options wait until all are in. A refusal is thrown as a Failure and caught in parse_options,
// where it becomes the printed ERROR line and exit code 1.
void showparms(std::FILE* console) {
  std::fputs(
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
      "         -y####    : Depth map shift value, range 0 to width (default 0)\n"
      "         --animate : Animated output from frames (a video, an animated GIF/PNG, or name%04d.png)\n"
      "         --reveal  : Recover the depth map hidden in the input stereogram\n"
      "\n",
      console);
}

int16_t read_number(const char* text) {
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  // Reducing at every digit keeps each step within 655359, so a long number cannot overflow the
  // int. 70000 gives 4464, and 40000 gives -25536 once the result is made signed.
  uint16_t v = 0;  // the value modulo 65536, however many digits there are
  for (; *p >= '0' && *p <= '9'; ++p) v = u16(v * 10 + (*p - '0'));
  return s16(negative ? -int32_t(v) : int32_t(v));
}

namespace {

// One valued option: where it goes and its Missing message; its range is checked by the
// library's rules as it is read.
struct Valued {
  char letter;
  int mav_options::*field;
  const char* missing;
};

constexpr Valued valued[] = {
    {'a', &mav_options::algorithm, "Missing algorithm number\n"},
    {'b', &mav_options::adaptive, "Missing adaptive background substitution value\n"},
    {'d', &mav_options::density, "Missing density value\n"},
    {'f', &mav_options::field, "Missing depth of field value\n"},
    {'o', &mav_options::origin, "Missing origin value\n"},
    {'q', &mav_options::smooth, "Missing smoothness value\n"},
    {'r', &mav_options::seed, "Missing random seed value\n"},
    {'s', &mav_options::strips, "Missing strip count value\n"},
    {'w', &mav_options::width, "Missing display width value\n"},
    {'x', &mav_options::pattern_shift, "Missing background shift value\n"},
    {'y', &mav_options::depth_shift, "Missing depth map shift value\n"},
};

struct Flag {
  char letter;
  int mav_options::*field;
};

constexpr Flag flags[] = {
    {'c', &mav_options::colours}, {'e', &mav_options::fill}, {'i', &mav_options::index}, {'n', &mav_options::negative}};

// The text must end in its own newline, since parse_options prints it after "ERROR: " and adds
// nothing.
[[noreturn]] void refuse(const char* text) { throw Failure{ErrorCode::options, text, false}; }

[[noreturn]] void unknown(const char* arg) {
  std::string text = "Unknown option: ";
  text += arg;
  text += "\n";
  throw Failure{ErrorCode::options, text, false};
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// A long option: `--name` or `--name=value`; `value` is null without "=". Each takes its
// value (or refuses it) into c.
struct LongOption {
  const char* name;
  void (*take)(CommandLine& c, const char* arg, const char* value);
};

// Tests the pointer, not the text, so "--animate=" is refused as well as "--animate=1".
void no_value(const char* name, const char* value) {
  if (!value) return;
  std::string text = "Option --";
  text += name;
  text += " takes no value\n";
  throw Failure{ErrorCode::options, text, false};
}

void take_animate(CommandLine& c, const char*, const char* value) {
  no_value("animate", value);
  c.animate = true;
}

void take_fps(CommandLine& c, const char*, const char* value) {
  if (!value || *value == '\0') refuse("Missing frame rate value\n");
  // Text that is no number reads as 0 and so falls below the range; 0 itself stays free to mean
  // that no rate was given.
  const int fps = read_number(value);
  if (fps < 1 || fps > 240) {
    char text[64];
    std::snprintf(text, sizeof text, "Frame rate value, %d, is out of range\n", fps);
    refuse(text);
  }
  c.fps = fps;
}

void take_fresh_dots(CommandLine& c, const char*, const char* value) {
  no_value("fresh-dots", value);
  c.fresh_dots = true;
}

// --reveal takes no value.
void take_reveal(CommandLine& c, const char* arg, const char* value) {
  if (value) unknown(arg);
  c.reveal = true;
}

// --period=N, its range checked as it is read.
void take_period(CommandLine& c, const char*, const char* value) {
  if (!value || *value == '\0') refuse("Missing period value\n");
  c.period = read_number(value);
  check_period(c.period);
}

// The long options, in the order of their lines on the usage screen (--fps, --fresh-dots and
// --period have none).
constexpr LongOption long_options[] = {
    {"animate", take_animate}, {"fps", take_fps},       {"fresh-dots", take_fresh_dots},
    {"reveal", take_reveal},   {"period", take_period},
};

// A long option (arg starts with "--"); an unknown one, or one without its handler, is
// refused as an unknown option always was.
void take_long_option(CommandLine& c, const char* arg) {
  const char* name = arg + 2;
  const char* eq = std::strchr(name, '=');
  const size_t n = eq ? size_t(eq - name) : std::strlen(name);
  // The length must match as well as the letters, so "--anim" is unknown, while "--fps=30"
  // compares three characters and passes on "30".
  for (const LongOption& o : long_options)
    if (o.take && n > 0 && std::strlen(o.name) == n && std::strncmp(o.name, name, n) == 0)
      return o.take(c, arg, eq ? eq + 1 : nullptr);
  unknown(arg);
}

void take_option(CommandLine& c, char* arg, std::FILE* console) {
  if (arg[0] == '-' && arg[1] == '-') return take_long_option(c, arg);
  // An empty argument is refused here, before arg[1] is read.
  if (arg[0] != '-' && arg[0] != '+' && arg[0] != '/') refuse("Invalid switch\n");
  char letter = lower(arg[1]);
  if (letter == '?') {
    // Reading goes on after the screen, so -? among valid options still lets the run start.
    showparms(console);
    return;
  }
  // Letters cannot be joined: the text after a flag's letter is ignored, so -ce sets colours but
  // not fill.
  for (const Flag& f : flags) {
    if (f.letter == letter) {
      c.options.*f.field = 1;
      return;
    }
  }
  if (letter == 't') {
    c.options.format = MAV_TGA;
    return;
  }
  if (letter == 'v') {
    c.display = true;
    return;
  }
  if (letter == 'm') {
    if (arg[2] == '\0') refuse("Missing map file name\n");
    c.bname = arg + 2;
    return;
  }
  if (letter == 'p') {
    if (arg[2] == '\0') refuse("Missing pattern file name\n");
    c.pname = arg + 2;
    return;
  }
  for (const Valued& v : valued) {
    if (v.letter != letter || letter == '\0') continue;
    if (arg[2] == '\0') refuse(v.missing);
    c.options.*v.field = read_number(arg + 2);
    // The check follows each value, so with several bad ones the first on the command line is
    // reported.
    check_option(c.options, letter);
    // Records that the option was given, which the value cannot show: -f2 stores the same number
    // as the default.
    if (letter == 'w' || letter == 'f') c.formula = true;
    return;
  }
  unknown(arg);
}

void read_command_line(CommandLine& c, int argc, char** argv, std::FILE* console) {
  // These are pointers into argv, as are pname and bname, so argv must outlive c. Both names are
  // taken by position: an option placed first is read as a file name. The caller must have made
  // sure that argc is at least 3.
  c.iname = argv[1];
  c.oname = argv[2];
  for (int i = 3; i < argc; ++i) take_option(c, argv[i], console);
  // A PNG name asks for PNG output, unless -t asks for TGA.
  const bool png_name = is_png_name(c.oname);
  // Decided after the loop, so that -t counts wherever it stands among the options.
  if (c.options.format != MAV_TGA && png_name) c.options.format = MAV_PNG;
  if (c.period != 0 && !c.reveal) refuse("The period (--period) is only for --reveal\n");
  if (c.reveal) check_reveal_options(c.pname != nullptr, c.bname != nullptr, c.options.colours != 0, c.display);
  check_combinations(c.options, c.display, c.pname != nullptr, c.bname != nullptr);
  // The PNG choice above leaves TGA in place, so -t with a name such as out.png still shows as a
  // conflict here.
  if (c.options.format == MAV_TGA && png_name) refuse("TGA output (-t) cannot be written to a .png file\n");
}

}  // namespace

int parse_options(CommandLine& c, int argc, char** argv, std::FILE* console) {
  c = CommandLine{};
  mav_options_init(&c.options);
  // Must precede the count test below, which would answer a lone --version with the usage screen.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::fprintf(console, "mav %s\n", mav_version());
    return 0;
  }
  if (argc < 3) {
    showparms(console);
    return 0;
  }
  try {
    read_command_line(c, argc, argv, console);
  } catch (const Failure& f) {
    // Printed through %s because the text may hold the user's own argument, where a percent sign
    // must stay literal.
    std::fprintf(console, "ERROR: %s", f.text.c_str());
    return 1;
  }
  // Negative because 0 and 1 are already exit codes; main and run_program start the run only on a
  // value below zero.
  return -1;
}

}  // namespace mav
