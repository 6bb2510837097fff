// Installing: `cmake --install` of this build puts a working mav in bin/ and its manual page in
// share/man/man1/.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace mav::test
