// What a run leaves on disk: on every fatal ending exactly the files it should (a partial
// output when writing had begun, nothing when it had not), and never anything else.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/input_fixtures.h"
#include "tests/support.h"

namespace mav::test {
namespace {

namespace fs = std::filesystem;

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> s;
  for (const auto& e : fs::directory_iterator(dir)) s.insert(e.path().filename().string());
  return s;
}

// A GIF depth map of 16 x 4 whose data ends after two rows: a run fails in row 2 with the
// rows before it already written.
Bytes early_end_gif() {
  GifParts early;
  early.width = 16;
  early.height = 4;
  early.gcmap = ramp_cmap(256);
  early.data = sub_blocks(literal_stream(8, std::vector<uint8_t>(32, 40)));
  return make_gif(early);
}

TEST(Files, FatalEndingsLeaveOnlyWhatWasWritten) {
  struct Case {
    std::vector<std::string> args;
    std::string tail;
    std::set<std::string> made;  // files the run leaves besides the inputs
  };
  const Case cases[] = {
      {{"gone.tga", "out.gif"}, "ERROR: Cannot open input file \"gone.tga\".", {}},
      {{"d.tga", "nodir/out.gif"}, "error: could not open output file\n", {}},
      {{"d.tga", "nodir/out.tga", "-t"}, "ERROR: Failed to open output file nodir/out.tga\n", {}},
      {{"early.gif", "out.gif"}, "ERROR: Premature end of object reading input GIF file early.gif\n", {"out.gif"}},
      {{"early.gif", "out.tga", "-t"},
       "ERROR: Premature end of object reading input GIF file early.gif\n",
       {"out.tga"}},
      {{"d.tga", "nodir/out.png"}, "ERROR: Failed to open output file nodir/out.png\n", {}},
      {{"early.gif", "out.png"}, "ERROR: Premature end of object reading input GIF file early.gif\n", {"out.png"}},
      {{"d.tga", "out.gif", "-mmissing.gif"}, "ERROR: Cannot open background map file \"missing.gif\".", {}},
      {{"d.tga", "d.tga"}, "ERROR: Output file \"d.tga\" is also an input file\n", {}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir.file("d.tga"), grey_tga(16, 4, [](int x, int y) { return (y * 16 + x) * 7; }));
    write_file(dir.file("early.gif"), early_end_gif());
    Bytes depth_before = read_file(dir.file("d.tga"));
    ProcResult p = run_mav(c.args, dir.path);
    EXPECT_EQ(p.code, 1) << c.args[1];
    ASSERT_GE(p.out.size(), c.tail.size()) << p.out;
    EXPECT_EQ(p.out.substr(p.out.size() - c.tail.size()), c.tail);
    std::set<std::string> want{"d.tga", "early.gif"};
    want.insert(c.made.begin(), c.made.end());
    EXPECT_EQ(names_in(dir.path), want) << c.args[1];
    EXPECT_EQ(read_file(dir.file("d.tga")), depth_before);
  }
}

TEST(Files, PartialOutputHoldsTheRowsMadeBeforeTheFailure) {
  TempDir dir;
  write_file(dir.file("early.gif"), early_end_gif());
  ProcResult p = run_mav({"early.gif", "out.tga", "-t"}, dir.path);
  EXPECT_EQ(p.code, 1);
  // The 18-byte header and the two complete rows, on disk although the run failed.
  EXPECT_EQ(read_file(dir.file("out.tga")).size(), 18u + 2u * 16u * 3u);
}

// The console text never goes into the picture. Started with its standard descriptors closed,
// the run writes the same file as a normal run; an output name that is the file, pipe or
// terminal of the console text is refused before anything is truncated; a sink such as
// /dev/null may be both.
TEST(Files, ConsoleTextNeverLandsInTheOutput) {
  TempDir dir;
  write_file(dir.file("d.tga"), grey_tga(16, 4, [](int x, int y) { return (y * 16 + x) * 7; }));
  ProcResult normal = run_mav({"d.tga", "ref.gif"}, dir.path);
  ASSERT_EQ(normal.code, 0);
  const Bytes ref = read_file(dir.file("ref.gif"));
  const std::string mav = std::string("cd '") + dir.path + "' && " + MAV_BINARY;
  for (const char* closed : {"<&- >&-", "<&- >&- 2>&-", ">&-"}) {
    ProcResult p = run_shell(mav + " d.tga out.gif " + closed + "; echo $?");
    EXPECT_EQ(p.out, "0\n") << closed;
    EXPECT_EQ(read_file(dir.file("out.gif")), ref) << closed;
  }

  // The console text up to the writer's check, as a normal run prints it.
  const std::string before_writer = normal.out.substr(0, normal.out.find("Line: "));
  auto text = [](const Bytes& b) { return std::string(b.begin(), b.end()); };
  ProcResult p = run_shell(mav + " d.tga /dev/stdout > x.gif; echo $?");
  EXPECT_EQ(p.out, "1\n");
  EXPECT_EQ(text(read_file(dir.file("x.gif"))),
            before_writer + "ERROR: Output file \"/dev/stdout\" is also the console output\n");
  p = run_shell(mav + " d.tga x.tga -t >> x.tga; echo $?");
  EXPECT_EQ(p.out, "1\n");
  std::string tga_text = before_writer;
  tga_text.replace(tga_text.find("GIF output"), 3, "TGA");
  EXPECT_EQ(text(read_file(dir.file("x.tga"))), tga_text + "ERROR: Output file \"x.tga\" is also the console output\n");
  p = run_shell(mav + " d.tga /dev/stdout | cat");
  EXPECT_EQ(p.out, before_writer + "ERROR: Output file \"/dev/stdout\" is also the console output\n");
  p = run_shell(mav + " d.tga /dev/null > /dev/null; echo $?");
  EXPECT_EQ(p.out, "0\n");
}

}  // namespace
}  // namespace mav::test
