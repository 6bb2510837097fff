// The shipped examples, the README's commands, its pictures and the manual page: the generator
// remakes the committed files, independent readers (ImageMagick, netpbm) see the intended sizes
// and depths, every command the README shows runs, and docs/make_pictures.sh remakes docs/*.png.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support.h"

namespace mav::test {
namespace {

namespace fs = std::filesystem;

const std::string source_dir = MAV_SOURCE_DIR;
const std::string examples_dir = source_dir + "/examples";

std::string shell_quote(const std::string& s) { return "'" + s + "'"; }

// A PNM picture as decoded by netpbm: `channels` samples per pixel, rows from the top.
struct Pnm {
  int w = 0, h = 0, maxval = 0, channels = 0;
  std::string data;
  // Channel c of pixel (x, y); a grey picture gives its one sample for every channel.
  int sample(int x, int y, int c) const {
    if (channels == 1) c = 0;
    const size_t bytes = maxval > 255 ? 2 : 1;
    const size_t at =
        ((static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * static_cast<size_t>(channels) +
         static_cast<size_t>(c)) *
        bytes;
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(data[i]); };
    return bytes == 2 ? byte(at) << 8 | byte(at + 1) : byte(at);
  }
};

// Reads a binary PGM or PPM from the output of a shell command.
Pnm decode(const std::string& command) {
  ProcResult p = run_shell(command);
  Pnm img;
  std::istringstream in(p.out);
  std::string magic;
  in >> magic >> img.w >> img.h >> img.maxval;
  in.get();
  img.channels = magic == "P6" ? 3 : magic == "P5" ? 1 : 0;
  img.data = p.out.substr(static_cast<size_t>(in.tellg()));
  EXPECT_EQ(p.code, 0) << command << "\n" << p.err;
  EXPECT_NE(img.channels, 0) << command;
  EXPECT_EQ(img.data.size(), static_cast<size_t>(img.w) * static_cast<size_t>(img.h) *
                                 static_cast<size_t>(img.channels) * (img.maxval > 255 ? 2u : 1u))
      << command;
  return img;
}

std::string decoder_for(const std::string& path) {
  const char* tool = path.ends_with(".gif") ? "giftopnm " : path.ends_with(".png") ? "pngtopam " : "tgatoppm ";
  return tool + shell_quote(path) + " 2>/dev/null";
}

struct Example {
  const char* name;
  int w, h;
};
const Example examples[] = {{"sphere.tga", 320, 200}, {"torus.tga", 200, 160}, {"planes.tga", 192, 128},
                            {"knot.tga", 320, 240},   {"text.gif", 640, 480},  {"pattern.gif", 320, 200},
                            {"tile.gif", 40, 32},     {"photo.tga", 96, 80},   {"ripple.png", 240, 160}};

TEST(ExamplesTest, GeneratorRemakesTheCommittedFiles) {
  TempDir dir;
  ProcResult p = run_shell(shell_quote(MAV_MAKE_EXAMPLES) + " " + shell_quote(dir.path));
  ASSERT_EQ(p.code, 0) << p.out;
  for (const Example& e : examples) {
    Bytes made = read_file(dir.file(e.name)), committed = read_file(examples_dir + "/" + e.name);
    EXPECT_FALSE(made.empty()) << e.name;
    EXPECT_TRUE(made == committed) << e.name << " differs from what make_examples writes";
    EXPECT_LT(committed.size(), 80u * 1024u) << e.name;
  }
}

TEST(ExamplesTest, ImageMagickReadsEachWithItsSize) {
  for (const Example& e : examples) {
    ProcResult p = run_shell("identify -format '%w %h %m\\n' " + shell_quote(examples_dir + "/" + e.name));
    ASSERT_EQ(p.code, 0) << e.name << p.err;
    const std::string name = e.name;
    std::string format = name.ends_with(".gif") ? "GIF" : name.ends_with(".png") ? "PNG" : "TGA";
    EXPECT_EQ(p.out, std::to_string(e.w) + " " + std::to_string(e.h) + " " + format + "\n") << e.name;
  }
}

// Pixels as netpbm decodes them, in display order (netpbm honours a TGA's bottom-up origin):
// these pin the way up of the files and the samples their forms carry.
TEST(ExamplesTest, NetpbmSeesTheIntendedDepths) {
  struct Probe {
    const char* name;
    int x, y;
    int r, g, b;
    const char* why;
  };
  const Probe probes[] = {
      {"sphere.tga", 0, 0, 24, 24, 24, "wall, grey byte 24"},
      {"sphere.tga", 160, 100, 255, 255, 255, "front of the ball"},
      // 16 bits per pixel, which netpbm reads as 5-5-5 colour: the fields are bits 10-14, 5-9, 0-4.
      {"torus.tga", 0, 0, 1, 30, 16, "wall at the top, sample 2000"},
      {"torus.tga", 0, 159, 11, 8, 20, "wall at the bottom, sample 11540"},
      {"torus.tga", 100, 80, 6, 20, 16, "the hole, wall sample 6800"},
      // 24 bits per pixel stored from the bottom: red and green are the sample's bytes.
      {"planes.tga", 30, 20, 78, 32, 78, "farthest card (upper left), sample 20000"},
      {"planes.tga", 170, 110, 187, 128, 187, "nearest card (lower right), sample 48000"},
      {"planes.tga", 0, 127, 3, 232, 3, "wall at the left, sample 1000"},
      {"planes.tga", 191, 0, 33, 192, 33, "wall at the right, sample 8640"},
      {"knot.tga", 0, 0, 0, 0, 0, "background, entry 0"},
      {"knot.tga", 319, 239, 0, 0, 0, "background, entry 0"},
      {"text.gif", 0, 0, 40, 40, 40, "background"},
      {"text.gif", 120, 50, 220, 220, 220, "the M"},
      {"text.gif", 190, 266, 130, 130, 130, "the 3"},
      {"text.gif", 639, 479, 40, 40, 40, "background"},
      // 16-bit grey: the crest in the middle, the first trough, a corner.
      {"ripple.png", 120, 80, 47531, 47531, 47531, "the crest, sample 47531"},
      {"ripple.png", 146, 80, 20627, 20627, 20627, "the first trough"},
      {"ripple.png", 0, 0, 26977, 26977, 26977, "a corner"},
  };
  for (const Probe& p : probes) {
    Pnm img = decode(decoder_for(examples_dir + "/" + p.name));
    EXPECT_EQ(img.sample(p.x, p.y, 0), p.r) << p.name << " " << p.why;
    EXPECT_EQ(img.sample(p.x, p.y, 1), p.g) << p.name << " " << p.why;
    EXPECT_EQ(img.sample(p.x, p.y, 2), p.b) << p.name << " " << p.why;
  }
}

// Each example makes a stereogram of its own size, as GIF and as TGA, that netpbm can read.
TEST(ExamplesTest, EachExampleMakesAStereogram) {
  struct Run {
    std::vector<std::string> args;
    int w, h;
  };
  const Run runs[] = {
      {{"sphere.tga", "sphere.gif"}, 320, 200},
      {{"torus.tga", "torus.gif", "-a3"}, 200, 160},
      {{"planes.tga", "planes.tga.out", "-t"}, 192, 128},
      {{"knot.tga", "knot.gif", "-i", "-a4"}, 320, 240},
      {{"text.gif", "text.gif.out", "-t", "-c"}, 640, 480},
      {{"sphere.tga", "pattern.out", "-mpattern.gif", "-i"}, 320, 200},
      {{"knot.tga", "tile.out", "-ptile.gif", "-i"}, 320, 240},
      {{"text.gif", "photo.out", "-pphoto.tga", "-t"}, 640, 480},
      {{"ripple.png", "ripple.out.png", "-i"}, 240, 160},
  };
  TempDir dir;
  for (const Example& e : examples) fs::copy_file(examples_dir + "/" + e.name, dir.file(e.name));
  for (const Run& run : runs) {
    ProcResult p = run_mav(run.args, dir.path);
    std::string what = run.args[0] + " -> " + run.args[1];
    ASSERT_EQ(p.code, 0) << what << "\n" << p.out;
    EXPECT_EQ(p.err, "") << what;
    std::string size_line = "xres: " + std::to_string(run.w) + ", yres: " + std::to_string(run.h) + "\n";
    EXPECT_NE(p.out.find(size_line), std::string::npos) << what << "\n" << p.out;
    bool tga = std::find(run.args.begin(), run.args.end(), "-t") != run.args.end();
    std::string out = dir.file(run.args[1]);
    const char* tool = tga ? "tgatoppm " : out.ends_with(".png") ? "pngtopam " : "giftopnm ";
    Pnm img = decode(tool + shell_quote(out) + " 2>/dev/null");
    EXPECT_EQ(img.w, run.w) << what;
    EXPECT_EQ(img.h, run.h) << what;
  }
}

// The README's code blocks, as lines.
std::vector<std::string> readme_code_lines() {
  std::ifstream f(source_dir + "/README.md");
  std::vector<std::string> lines;
  std::string line;
  bool in_code = false;
  while (std::getline(f, line)) {
    if (line.starts_with("```")) {
      in_code = !in_code;
      continue;
    }
    if (in_code) lines.push_back(line);
  }
  return lines;
}

// The option letters of the usage screen ("-a#", "-c", "-mccc.ext" ...).
std::set<char> usage_letters() {
  ProcResult p = run_mav({}, "");
  std::set<char> letters;
  std::regex option(R"(^(options:)? +-([a-z])[^ ]* +: )");
  std::istringstream in(p.out);
  std::string line;
  std::smatch m;
  while (std::getline(in, line))
    if (std::regex_search(line, m, option)) letters.insert(m[2].str()[0]);
  return letters;
}

// Every `build/mav ...` line runs as written from a checkout with the program built in build/:
// exit code 0, nothing on the error stream, the output file written. The preview line (-v) needs
// a window system and a key press, so it is only checked to be there.
TEST(ExamplesTest, ReadmeCommandsRunAsWritten) {
  TempDir dir;
  fs::create_directory_symlink(examples_dir, dir.file("examples"));
  fs::create_directory_symlink(source_dir + "/docs", dir.file("docs"));
  fs::create_directory(dir.file("build"));
  fs::create_symlink(MAV_BINARY, dir.file("build/mav"));
  fs::create_directory(dir.file("out"));

  std::set<char> shown;
  int run = 0;
  for (const std::string& line : readme_code_lines()) {
    if (!line.starts_with("build/mav ")) continue;
    std::istringstream words(line.substr(0, line.find('#')));
    std::vector<std::string> args;
    for (std::string w; words >> w;) args.push_back(w == "'-?'" ? "-?" : w);
    ASSERT_GE(args.size(), 3u) << line;
    for (size_t i = 3; i < args.size(); ++i)
      if (args[i].size() >= 2 && args[i][0] == '-') shown.insert(static_cast<char>(std::tolower(args[i][1])));
    if (std::find(args.begin(), args.end(), "-v") != args.end()) continue;

    ProcResult p = run_shell("cd " + shell_quote(dir.path) + " && " + line);
    EXPECT_EQ(p.code, 0) << line << "\n" << p.out;
    EXPECT_EQ(p.err, "") << line;
    EXPECT_TRUE(file_exists(dir.file(args[2])) && fs::file_size(dir.file(args[2])) > 0) << line;
    if (std::find(args.begin(), args.end(), "-?") != args.end())
      EXPECT_TRUE(p.out.starts_with("\nUsage: mav input.ext output.ext options\n")) << line;
    ++run;
  }
  EXPECT_GE(run, 20);
  std::set<char> letters = usage_letters();
  ASSERT_EQ(letters.size(), 19u);
  for (char c : letters) EXPECT_TRUE(shown.count(c)) << "the README shows no example of -" << c;
  EXPECT_TRUE(shown.count('?')) << "the README shows no example of -?";
}

TEST(ExamplesTest, PicturesScriptRemakesTheReadmePictures) {
  TempDir dir;
  ProcResult p = run_shell(shell_quote(source_dir + "/docs/make_pictures.sh") + " " + shell_quote(MAV_BINARY) + " " +
                           shell_quote(dir.path));
  ASSERT_EQ(p.code, 0) << p.out << p.err;
  std::set<std::string> committed, made;
  for (const auto& e : fs::directory_iterator(source_dir + "/docs"))
    if (e.path().extension() == ".png") committed.insert(e.path().filename().string());
  for (const auto& e : fs::directory_iterator(dir.path)) made.insert(e.path().filename().string());
  EXPECT_EQ(made, committed);
  for (const std::string& name : made)
    EXPECT_TRUE(read_file(dir.file(name)) == read_file(source_dir + "/docs/" + name))
        << "docs/" << name << " differs from what docs/make_pictures.sh makes";
}

// The pictures the README names exist.
TEST(ExamplesTest, ReadmePicturesExist) {
  std::ifstream f(source_dir + "/README.md");
  std::stringstream text;
  text << f.rdbuf();
  std::string s = text.str();
  std::regex image(R"(!\[[^\]]*\]\(([^)]+)\))");
  int found = 0;
  for (auto it = std::sregex_iterator(s.begin(), s.end(), image); it != std::sregex_iterator(); ++it, ++found)
    EXPECT_TRUE(file_exists(source_dir + "/" + (*it)[1].str())) << (*it)[1].str();
  EXPECT_GE(found, 3);
}

// groff reads the manual page without a warning, and it lists every option of the usage screen.
TEST(ExamplesTest, ManualPageRendersCleanlyWithEveryOption) {
  std::string page = shell_quote(source_dir + "/docs/mav.1");
  ProcResult check = run_shell("groff -man -ww -z " + page);
  EXPECT_EQ(check.code, 0);
  EXPECT_EQ(check.err, "");
  ProcResult text = run_shell("groff -man -Tascii -P-cbou " + page + " 2>&1");
  ASSERT_EQ(text.code, 0);
  for (char c : usage_letters())
    EXPECT_NE(text.out.find(std::string("\n       -") + c), std::string::npos) << "the manual lacks -" << c;
  std::string flat = std::regex_replace(text.out, std::regex(R"(\s+)"), " ");
  for (const char* range :
       {"1 to 4", "1 to 64", "0 to 100", "1 to 16", "1 to 32767", "1 to 120", "0 or more", "0 to width - 1"})
    EXPECT_NE(flat.find(range), std::string::npos) << range;
  EXPECT_NE(text.out.find("EXIT STATUS"), std::string::npos);
}

}  // namespace
}  // namespace mav::test
