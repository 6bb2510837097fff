// The command line: number reading, the option letters and prefixes, every Missing and range
// message, the cross-checks in their order, and the usage screen, through the built program
// and in-process.
#include "cli/options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/fatal.h"
#include "engine/options.h"
#include "run_state.h"
#include "synth/line_synth.h"
#include "tests/support.h"

namespace mav::test {
namespace {

// The usage screen, as the golden run without arguments records it.
const std::string usage = [] {
  // Runs during static initialization, before the first test. The text is kept whole, because the
  // tests compare it byte for byte with what the program prints.
  const Bytes b = read_file(std::string(MAV_SOURCE_DIR) + "/tests/data/golden/usage/stdout");
  return std::string(b.begin(), b.end());
}();

// Options that pass go on to open the depth map, which does not exist here.
const std::string accepted = "ERROR: Cannot open input file \"none.tga\".";

// One run of the built program. Standard error has no field here because it must stay empty for
// each row.
struct CliCase {
  std::vector<std::string> args;  // after the two names "none.tga out.gif"
  // The whole of standard output, not a fragment. Messages about options end in a newline, while
  // the one in accepted does not, so the two cannot be confused.
  std::string out;
  // This is 1 even for options that pass, since the run then stops at the depth map it cannot
  // open.
  int code;
};

// Numbers keep their low 16 bits, read as signed, before the range test. So -a65538 becomes 65538
// - 65536 = 2 and passes, -r40000 becomes 40000 - 65536 = -25536, and -x99999 becomes 99999 -
// 131072 = -31073. The range messages print the wrapped value, not the typed one.
TEST(Cli, OptionTable) {
  // Rows that break two rules at once pin which message wins. With -a3 -o5 -r0 the origin message
  // comes before the seed range, and with -mmap.gif -ppat.png -r0 the seed range comes before the
  // clash of map and pattern. An algorithm out of range stops at its own argument instead, so the
  // -z after -a9 is not reported. The usage option does not stop parsing: its text is printed and
  // the next argument is still read.
  const CliCase cases[] = {
      {{}, accepted, 1},
      // prefixes, case, flags ignoring the rest of their argument
      {{"-A3", "+a3", "/a3", "+c", "-cblue", "-Eyes", "-i", "-n", "-t", "-V"}, accepted, 1},
      {{"-a"}, "ERROR: Missing algorithm number\n", 1},
      {{"-a", "3"}, "ERROR: Missing algorithm number\n", 1},
      {{"-a3x"}, accepted, 1},
      {{"-ax"}, "ERROR: Algorithm number, 0, is out of range\n", 1},
      {{"-a5"}, "ERROR: Algorithm number, 5, is out of range\n", 1},
      {{"-a65538"}, accepted, 1},
      {{"-a "}, "ERROR: Algorithm number, 0, is out of range\n", 1},
      {{"-r40000"}, "ERROR: Random number seed value, -25536, is out of range\n", 1},
      {{"-r0"}, "ERROR: Random number seed value, 0, is out of range\n", 1},
      {{"-r32767"}, accepted, 1},
      {{"-dxyz"}, accepted, 1},
      {{"-z"}, "ERROR: Unknown option: -z\n", 1},
      {{"-"}, "ERROR: Unknown option: -\n", 1},
      {{"+"}, "ERROR: Unknown option: +\n", 1},
      {{"a3"}, "ERROR: Invalid switch\n", 1},
      {{""}, "ERROR: Invalid switch\n", 1},
      {{"-a1", "-a4"}, accepted, 1},
      {{"-o0", "-a3"}, accepted, 1},
      {{"-o1", "-a3"}, "ERROR: Origin option cannot be used with algorithm three\n", 1},
      {{"-a3", "-o1"}, "ERROR: Origin option cannot be used with algorithm three\n", 1},
      {{"-mmap.gif", "-c", "-v"}, "ERROR: Video display is not available with bit-mapped background files\n", 1},
      {{"-mmap.gif", "-c", "-r0"}, "ERROR: Random color and bit-mapped color are mutually exclusive\n", 1},
      {{"-a3", "-o5", "-r0"}, "ERROR: Origin option cannot be used with algorithm three\n", 1},
      {{"-?", "-a9"}, usage + "ERROR: Algorithm number, 9, is out of range\n", 1},
      {{"-?x", "/?"}, usage + usage + accepted, 1},
      {{"-m"}, "ERROR: Missing map file name\n", 1},
      // a tiled pattern: a bit-mapped background in the first two cross-checks, then its own
      {{"-p"}, "ERROR: Missing pattern file name\n", 1},
      {{"-Ppat.png", "-ppattern, any text"}, accepted, 1},
      {{"-ppat.png", "-c", "-v"}, "ERROR: Video display is not available with bit-mapped background files\n", 1},
      {{"-ppat.png", "-c", "-r0"}, "ERROR: Random color and bit-mapped color are mutually exclusive\n", 1},
      {{"-ppat.png", "-mmap.gif"}, "ERROR: Background map and pattern file are mutually exclusive\n", 1},
      {{"-mmap.gif", "-ppat.png", "-a3", "-o1"}, "ERROR: Origin option cannot be used with algorithm three\n", 1},
      {{"-mmap.gif", "-ppat.png", "-r0"}, "ERROR: Random number seed value, 0, is out of range\n", 1},
      {{"-b"}, "ERROR: Missing adaptive background substitution value\n", 1},
      {{"-d"}, "ERROR: Missing density value\n", 1},
      {{"-f"}, "ERROR: Missing depth of field value\n", 1},
      {{"-o"}, "ERROR: Missing origin value\n", 1},
      {{"-r"}, "ERROR: Missing random seed value\n", 1},
      {{"-s"}, "ERROR: Missing strip count value\n", 1},
      {{"-w"}, "ERROR: Missing display width value\n", 1},
      {{"-x"}, "ERROR: Missing background shift value\n", 1},
      {{"-y"}, "ERROR: Missing depth map shift value\n", 1},
      {{"-b0"}, "ERROR: Adaptive background offset, 0, is out of range\n", 1},
      {{"-b65"}, "ERROR: Adaptive background offset, 65, is out of range\n", 1},
      {{"-b64", "-b1"}, accepted, 1},
      {{"-d101"}, "ERROR: Density value, 101, is out of range\n", 1},
      {{"-d-1"}, "ERROR: Density value, -1, is out of range\n", 1},
      {{"-d0", "-d100"}, accepted, 1},
      {{"-f0"}, "ERROR: Depth of field value, 0, is out of range\n", 1},
      {{"-f17"}, "ERROR: Depth of field value, 17, is out of range\n", 1},
      {{"-f16", "-f1"}, accepted, 1},
      {{"-o-1"}, "ERROR: Origin value, -1, is out of range\n", 1},
      {{"-o32768"}, "ERROR: Origin value, -32768, is out of range\n", 1},
      {{"-w0"}, "ERROR: Display width value, 0, is out of range\n", 1},
      {{"-w121"}, "ERROR: Display width value, 121, is out of range\n", 1},
      {{"-w1", "-w120"}, accepted, 1},
      {{"-x-1"}, "ERROR: Background shift value, -1, is out of range\n", 1},
      {{"-y-5"}, "ERROR: Depth map shift value, -5, is out of range\n", 1},
      {{"-x99999"}, "ERROR: Background shift value, -31073, is out of range\n", 1},
      {{"-s0", "-s-4"}, accepted, 1},  // the strip count is tested against the width later
      {{"-a9", "-z"}, "ERROR: Algorithm number, 9, is out of range\n", 1},  // the first complaint ends it
      {{"-q"}, "ERROR: Missing smoothness value\n", 1},
      {{"-q1", "-q2", "-Q4", "-q8", "-q08", "-q8x"}, accepted, 1},
      {{"-q0"}, "ERROR: Smoothness value, 0, is out of range\n", 1},
      {{"-q3"}, "ERROR: Smoothness value, 3, is out of range\n", 1},
      {{"-q16"}, "ERROR: Smoothness value, 16, is out of range\n", 1},
      {{"-q-2"}, "ERROR: Smoothness value, -2, is out of range\n", 1},
      {{"-q65538"}, accepted, 1},  // read as 2, like every number
      {{"-q2", "-v"}, "ERROR: Video display is not available with smoothness above 1\n", 1},
      {{"-q1", "-v", "-c"}, accepted, 1},
      {{"-q2", "-c"}, "ERROR: Smooth colour output needs a TGA or PNG output file\n", 1},
      {{"-q2", "-mmap.gif"}, "ERROR: Smooth colour output needs a TGA or PNG output file\n", 1},
      {{"-q2", "-ptile.gif"}, "ERROR: Smooth colour output needs a TGA or PNG output file\n", 1},
      {{"-q2", "-ptile.gif", "-mmap.gif"}, "ERROR: Background map and pattern file are mutually exclusive\n", 1},
      {{"-q2", "-c", "-t"}, accepted, 1},
      {{"-q2", "-t"}, accepted, 1},
      {{"-q2", "-c", "-t", "-a3", "-v"}, "ERROR: Video display is not available with smoothness above 1\n", 1},
      // the order of the cross-checks
      {{"-q2", "-mmap.gif", "-v"}, "ERROR: Video display is not available with bit-mapped background files\n", 1},
      {{"-q2", "-c", "-r0"}, "ERROR: Random number seed value, 0, is out of range\n", 1},
      {{"-q2", "-c", "-v"}, "ERROR: Video display is not available with smoothness above 1\n", 1},
  };
  for (const CliCase& c : cases) {
    // The two names come first, so the arguments of the row start at the third place, where
    // options are read.
    std::vector<std::string> args{"none.tga", "out.gif"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Created anew in each pass, so the check for out.gif below concerns this run alone.
    TempDir dir;
    ProcResult p = run_mav(args, dir.path);
    // The brackets make blanks and empty arguments visible in a failure: "-a " shows as [-a ] and
    // an empty argument as [].
    std::string label;
    for (const auto& a : c.args) label += "[" + a + "]";
    EXPECT_EQ(p.out, c.out) << label;
    EXPECT_EQ(p.err, "") << label;
    EXPECT_EQ(p.code, c.code) << label;
    // A run that fails must leave no output file behind, whether it stopped at an option or at the
    // depth map.
    EXPECT_FALSE(file_exists(dir.file("out.gif"))) << label;
  }
}

// Smooth colours need a true-colour file: TGA, or PNG by its name; the checks in their order.
TEST(Cli, SmoothColourOutputFiles) {
  // Here the output name varies as well, because its ending decides whether smooth colours are
  // allowed.
  const struct {
    const char* name;
    std::vector<std::string> options;
    std::string out;
  } cases[] = {
      {"out.png", {"-q2", "-c"}, accepted},
      {"OUT.PNG", {"-q8", "-mmap.gif"}, accepted},
      {"out.png.gif", {"-q2", "-c"}, "ERROR: Smooth colour output needs a TGA or PNG output file\n"},
      {"out.png", {"-q2", "-c", "-v"}, "ERROR: Video display is not available with smoothness above 1\n"},
      {"out.png", {"-q2", "-c", "-t"}, "ERROR: TGA output (-t) cannot be written to a .png file\n"},
  };
  // The ending counts in either case, so OUT.PNG passes, and only the last one counts, so
  // out.png.gif is refused. In the last row -t satisfies the rule for smooth colours, and the run
  // then fails on the clash between TGA output and the .png name.
  for (const auto& c : cases) {
    std::vector<std::string> args{"none.tga", c.name};
    args.insert(args.end(), c.options.begin(), c.options.end());
    TempDir dir;
    ProcResult p = run_mav(args, dir.path);
    // Several rows share the name out.png, so the label alone does not identify a row; the
    // expected text in the failure does.
    EXPECT_EQ(p.out, c.out) << c.name;
    EXPECT_EQ(p.code, 1) << c.name;
  }
}

// Both names are required. With none or one the program prints the usage screen and ends with code
// 0, unlike the usage option, after which the run goes on.
TEST(Cli, TooFewArgumentsShowUsage) {
  // The first element spells out its type because the nested braces of the second give the
  // compiler nothing to deduce the list type from.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"depth.tga"}}) {
    TempDir dir;
    ProcResult p = run_mav(args, dir.path);
    EXPECT_EQ(p.out, usage);
    EXPECT_EQ(p.err, "");
    EXPECT_EQ(p.code, 0);
  }
}

// The first two arguments are names by position, even when they start with a dash. So -a3 is
// opened as the depth map instead of choosing an algorithm, and -t is the output name.
TEST(Cli, NamesAreTakenWhateverTheyLookLike) {
  TempDir dir;
  ProcResult p = run_mav({"-a3", "-t"}, dir.path);
  EXPECT_EQ(p.out, "ERROR: Cannot open input file \"-a3\".");
  EXPECT_EQ(p.code, 1);
}

// Leading blanks are skipped, one sign is taken, and digits are read up to the first other
// character. No digits gives 0, which is why "--3" is 0: the second dash already ends the number.
TEST(Options, ReadNumber) {
  const struct {
    const char* text;
    // The result after wrapping to 16 bits: -40000 + 65536 = 25536, and -65535 + 65536 = 1.
    int16_t value;
  } cases[] = {{"12", 12},
               {" \t12", 12},
               {"+5", 5},
               {"-3x", -3},
               {"--3", 0},
               {"abc", 0},
               {"", 0},
               {"65538", 2},
               {"40000", -25536},
               {"-40000", 25536},
               {"12abc", 12},
               {"007", 7},
               // Long digit strings wrap modulo 65536: 2^16 divides 10^20.
               {"100000000000000000000", 0},
               {"100000000000000000001", 1},
               {"-65535", 1}};
  // The quotes in the label keep the empty text and leading blanks readable.
  for (const auto& c : cases) EXPECT_EQ(read_number(c.text), c.value) << '"' << c.text << '"';
}

// Options given to the parser in-process, with the complete settings they must lead to.
struct Parsed {
  std::vector<std::string> args;
  // Fields a row does not name hold their defaults, so an option that changes a second field by
  // mistake also fails.
  Settings want;
};

// Builds expected settings from the defaults by overwriting the listed fields through member
// pointers. It accepts int16_t fields only; if a field is listed twice, the later value stays.
Settings with(std::initializer_list<std::pair<int16_t Settings::*, int16_t>> values) {
  Settings s;
  for (auto [field, v] : values) s.*field = v;
  return s;
}

// Follows the options through both steps, parse_options into a CommandLine and apply_options into
// a RunState, and compares the end result. A repeated option keeps its last value, so -a1 -a4
// gives 4, and text after the digits is dropped, so -x30000x gives 30000.
TEST(Options, SettingsStored) {
  const Parsed cases[] = {
      {{}, Settings{}},
      {{"-a1", "-a4"}, with({{&Settings::algorithm, 4}})},
      {{"-a65538"}, with({{&Settings::algorithm, 2}})},
      {{"-dxyz"}, with({{&Settings::density, 0}})},
      {{"-cblue", "+E", "/i", "-N", "-t", "-v"},
       with({{&Settings::color_back, 1},
             {&Settings::expand, 1},
             {&Settings::index_points, 1},
             {&Settings::direction, 1},
             {&Settings::outfile, 1}})},
      {{"-b7", "-f16", "-o3", "-r777", "-s100", "-w6", "-x30000x", "-y3"},
       with({{&Settings::adapt, 7},
             {&Settings::field, 16},
             {&Settings::origin, 3},
             {&Settings::seed, 777},
             {&Settings::stripc, 100},
             {&Settings::dispw, 6},
             {&Settings::bshift, 30000},
             {&Settings::dshift, 3}})},
  };
  for (const Parsed& c : cases) {
    // Takes the place of the program name in argv[0], so the two file names sit at 1 and 2 and the
    // options start at 3.
    std::vector<std::string> args{"mav", "in.tga", "out.gif"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    // The pointers refer to the strings inside args, so args must be complete before this loop and
    // must outlive line. Adding a string afterwards could move the others and leave argv dangling.
    for (auto& a : args) argv.push_back(a.data());
    CommandLine line;
    MemConsole con;
    // Accepted options return -1. The test stops here on anything else, because the settings below
    // would then mean nothing.
    ASSERT_EQ(parse_options(line, static_cast<int>(argv.size()), argv.data(), con.f), -1);
    // The settings the run then works with.
    RunState r;
    // The flags tell whether a pattern and a map name were given; no row here gives either.
    apply_options(r, line.options, line.pname != nullptr, line.bname != nullptr);
    const Settings& s = r.opt;
    const Settings& w = c.want;
    // Fields are listed by hand, so a new field of Settings is compared only after it is added
    // here.
    for (auto f : {&Settings::algorithm, &Settings::adapt, &Settings::color_back, &Settings::density, &Settings::expand,
                   &Settings::field, &Settings::index_points, &Settings::map_file, &Settings::direction,
                   &Settings::origin, &Settings::seed, &Settings::stripc, &Settings::outfile, &Settings::dispw,
                   &Settings::bshift, &Settings::dshift})
      EXPECT_EQ(s.*f, w.*f);
    // The display switch is kept in the CommandLine, not among the compared settings. The search
    // is for exactly "-v", so a row written with -V or +v would need a different test.
    EXPECT_EQ(line.display, std::find(c.args.begin(), c.args.end(), "-v") != c.args.end());
    EXPECT_STREQ(line.iname, "in.tga");
    EXPECT_STREQ(line.oname, "out.gif");
    // Options that pass print nothing.
    EXPECT_EQ(con.text(), "");
  }
}

// Covers what apply_options derives beyond plain copies: the map flag, the limit from the density
// and the start of the random generator.
TEST(Options, MapNameLimitAndSeed) {
  // The capital letter and the blank show that the option letter is read in either case while the
  // file name keeps its own case and spacing.
  std::vector<std::string> args{"mav", "in.tga", "out.gif", "-MPat Tern.gif", "-d100", "-r5"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  CommandLine line;
  MemConsole con;
  ASSERT_EQ(parse_options(line, static_cast<int>(argv.size()), argv.data(), con.f), -1);
  // Compares addresses, not text: the name is no copy, so it is valid only as long as args is.
  EXPECT_EQ(line.bname, argv[3] + 2);  // the argument text itself, after the letter
  RunState r;
  apply_options(r, line.options, false, true);
  EXPECT_EQ(r.opt.map_file, 1);
  // Density 100 gives the full 32767.
  EXPECT_EQ(r.limit, 32767);
  // The seed becomes the generator state unchanged.
  EXPECT_EQ(r.rng.state, 5u);
}

// The expected limits equal density * 32767 / 100 with the fraction dropped: 50 gives 16383.5, so
// 16383, and 1 gives 327.67, so 327.
TEST(Options, LimitFromDensity) {
  const struct {
    const char* arg;
    int32_t limit;
  } cases[] = {{"-d50", 16383}, {"-d100", 32767}, {"-d0", 0}, {"-d1", 327}};
  for (const auto& c : cases) {
    std::vector<std::string> args{"mav", "in.tga", "out.gif", c.arg};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    CommandLine line;
    MemConsole con;
    ASSERT_EQ(parse_options(line, static_cast<int>(argv.size()), argv.data(), con.f), -1);
    // A new RunState for each density, so no limit carries over from the row before.
    RunState r;
    apply_options(r, line.options, false, false);
    EXPECT_EQ(r.limit, c.limit) << c.arg;
  }
}

}  // namespace
}  // namespace mav::test
