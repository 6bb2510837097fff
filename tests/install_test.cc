// Installing: `cmake --install` of this build puts a working mav in bin/, its manual page in
// share/man/man1/, and libmav with mav.h and mav.pc, which a C program builds against with
// pkg-config alone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/input_fixtures.h"
#include "tests/support.h"

namespace mav::test {
namespace {

std::string shell_quote(const std::string& s) { return "'" + s + "'"; }

TEST(InstallTest, InstalledProgramShowsUsageAndManualIsThere) {
  TempDir prefix;
  ProcResult install = run_shell(shell_quote(MAV_CMAKE_COMMAND) + " --install " + shell_quote(MAV_BUILD_DIR) +
                                 " --prefix " + shell_quote(prefix.path));
  ASSERT_EQ(install.code, 0) << install.out << install.err;

  ProcResult installed = run_shell(shell_quote(prefix.file("bin/mav")));
  ProcResult built = run_mav({}, "");
  EXPECT_EQ(installed.code, 0);
  EXPECT_EQ(installed.err, "");
  EXPECT_TRUE(installed.out.starts_with("\nUsage: mav input.ext output.ext options\n\n")) << installed.out;
  EXPECT_EQ(installed.out, built.out);

  Bytes page = read_file(prefix.file("share/man/man1/mav.1"));
  EXPECT_FALSE(page.empty());
  EXPECT_TRUE(page == read_file(std::string(MAV_SOURCE_DIR) + "/docs/mav.1"));
  ProcResult man =
      run_shell("man --warnings -l " + shell_quote(prefix.file("share/man/man1/mav.1")) + " 2>&1 >/dev/null");
  EXPECT_EQ(man.code, 0);
  EXPECT_EQ(man.out, "");
}

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// tests/c/api_check.c built with `cc $(pkg-config --cflags --libs mav)` against a fresh install
// and run: each of its runs equals the program's, and the library prints nothing.
TEST(InstallTest, CProgramBuildsWithPkgConfigAndEqualsTheProgram) {
#ifdef MAV_UNDER_ASAN
  GTEST_SKIP() << "a sanitized libmav needs the sanitizers' runtime, which a plain C program does not link";
#endif
  TempDir prefix, out, ref;
  ProcResult install = run_shell(shell_quote(MAV_CMAKE_COMMAND) + " --install " + shell_quote(MAV_BUILD_DIR) +
                                 " --prefix " + shell_quote(prefix.path) + " >/dev/null");
  ASSERT_EQ(install.code, 0) << install.err;
  const std::string pc = "PKG_CONFIG_PATH=" + shell_quote(prefix.path + "/lib/pkgconfig") + " pkg-config ";
  ProcResult libdir = run_shell(pc + "--variable=libdir mav");
  ASSERT_EQ(libdir.code, 0) << "mav.pc not installed in lib/pkgconfig";
  const std::string program = prefix.file("api_check");
  ProcResult cc = run_shell("cc -std=c99 -Wall -Wextra -pedantic -Werror " +
                            shell_quote(std::string(MAV_SOURCE_DIR) + "/tests/c/api_check.c") + " -o " +
                            shell_quote(program) + " $(" + pc + "--cflags --libs mav) -Wl,-rpath," +
                            libdir.out.substr(0, libdir.out.find('\n')) + " 2>&1");
  ASSERT_EQ(cc.code, 0) << cc.out;
  // The shared library's soname carries the major version, and it exports the C API alone.
  ProcResult soname = run_shell("objdump -p " + shell_quote(prefix.file("lib/libmav.so")) + " | grep SONAME");
  EXPECT_NE(soname.out.find("libmav.so.1"), std::string::npos) << soname.out;
  ProcResult exported = run_shell("nm -D --defined-only " + shell_quote(prefix.file("lib/libmav.so")) +
                                  " | awk '$2 == \"T\" {print $3}'");
  std::string names = exported.out;
  for (size_t at = 0; (at = names.find('\n')) != std::string::npos; names.erase(0, at + 1))
    EXPECT_TRUE(names.starts_with("mav_")) << names.substr(0, at);

  const std::string examples = std::string(MAV_SOURCE_DIR) + "/examples";
  ProcResult run = run_shell(shell_quote(program) + " " + shell_quote(examples) + " " + shell_quote(out.path));
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "version 1.1.0\n"
            "memory 0\n"
            "samples 0\n"
            "failure 3 plain 0: Cannot open input file \"/nonexistent/depth.tga\".\n"
            "option 1: Algorithm number, 9, is out of range\n"
            "cancel 5 plain 1 rows 50: Program terminated by user\n"
            "rows 0 200\n"
            "reveal 0\n");

  // Memory to memory, as the program writes the file.
  ASSERT_EQ(run_mav({examples + "/sphere.tga", ref.file("sphere.gif"), "-i"}, ref.path).code, 0);
  EXPECT_TRUE(read_file(out.file("memory.gif")) == read_file(ref.file("sphere.gif")));
  // The raw samples, as the program reads the same samples from a 16-bit PGM file.
  const Bytes raw = read_file(out.file("samples.raw"));
  ASSERT_EQ(raw.size(), 96u * 64u * 2u);
  Bytes pgm;
  for (char c : std::string("P5\n96 64\n65535\n")) pgm.push_back(uint8_t(c));
  for (size_t i = 0; i < raw.size(); i += 2) {
    uint16_t v;
    std::memcpy(&v, &raw[i], 2);
    pgm.push_back(uint8_t(v >> 8));
    pgm.push_back(uint8_t(v & 0xFF));
  }
  write_file(ref.file("samples.pgm"), pgm);
  ASSERT_EQ(run_mav({ref.file("samples.pgm"), ref.file("samples.png"), "-s6"}, ref.path).code, 0);
  EXPECT_TRUE(read_file(out.file("samples.png")) == read_file(ref.file("samples.png")));
  // The depth map revealed, as the program reveals it from the same picture.
  ASSERT_EQ(run_mav({out.file("memory.gif"), ref.file("revealed.png"), "--reveal"}, ref.path).code, 0);
  EXPECT_TRUE(read_file(out.file("revealed.png")) == read_file(ref.file("revealed.png")));
  // The rows handed to the callback are the GIF's pixels, and the palette its colour map.
  GiflibPixels g = giflib_read(ref.file("sphere.gif"));
  Bytes want(g.pixels.begin(), g.pixels.end());
  want.insert(want.end(), g.palette.begin(), g.palette.end());
  EXPECT_TRUE(read_file(out.file("rows.raw")) == want);
  // Nothing was made by the failed runs; the cancelled one keeps its first rows.
  EXPECT_FALSE(file_exists(out.file("never.gif")));
  EXPECT_TRUE(file_exists(out.file("cancelled.gif")));

  // The README's example, as written there, makes the program's picture.
  const std::string readme = text(read_file(std::string(MAV_SOURCE_DIR) + "/README.md"));
  const size_t section = readme.find("## As a library");
  ASSERT_NE(section, std::string::npos);
  const size_t from = readme.find("```c\n", section), to = readme.find("```\n", from + 5);
  ASSERT_NE(to, std::string::npos);
  write_file(out.file("example.c"), [&] {
    const std::string code = readme.substr(from + 5, to - from - 5);
    return Bytes(code.begin(), code.end());
  }());
  ProcResult example = run_shell("cd " + shell_quote(out.path) + " && cc example.c $(" + pc + "--cflags --libs mav)" +
                                 " -o example -Wl,-rpath," + libdir.out.substr(0, libdir.out.find('\n')) +
                                 " 2>&1 && ./example " + shell_quote(examples + "/knot.tga") + " knot.gif");
  ASSERT_EQ(example.code, 0) << example.out;
  ASSERT_EQ(run_mav({examples + "/knot.tga", ref.file("knot.gif"), "-i"}, ref.path).code, 0);
  EXPECT_TRUE(read_file(out.file("knot.gif")) == read_file(ref.file("knot.gif")));
}

}  // namespace
}  // namespace mav::test
