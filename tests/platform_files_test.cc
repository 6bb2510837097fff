// The file seam: positions and a length beyond what 32 bits hold (a sparse file, nothing
// written in between), a position and a length that cannot be told, and the same-file test by name against an open
// file, through another name too.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/files.h"
#include "tests/support.h"

namespace mav::test {
namespace {

TEST(PlatformFiles, PositionsBeyondFourGigabytes) {
  TempDir dir;
  const std::string path = dir.file("sparse");
  std::FILE* f = std::fopen(path.c_str(), "w+b");
  ASSERT_NE(f, nullptr);
  const file_offset far = (file_offset{5} << 30) + 3;  // 5 GiB and 3 bytes
  ASSERT_TRUE(seek_file(f, far));
  EXPECT_EQ(tell_file(f), far);
  ASSERT_EQ(std::fputc('x', f), 'x');
  EXPECT_EQ(tell_file(f), far + 1);
  ASSERT_TRUE(seek_file(f, 7));
  EXPECT_EQ(tell_file(f), 7);
  EXPECT_EQ(std::fgetc(f), 0);  // the hole reads as zeros
  EXPECT_EQ(file_length(f), far + 1);
  EXPECT_EQ(tell_file(f), 8);  // the length leaves the position where it was
  ASSERT_TRUE(seek_file(f, far));
  EXPECT_EQ(std::fgetc(f), 'x');
  EXPECT_EQ(std::fgetc(f), EOF);
  std::fclose(f);
  EXPECT_EQ(std::filesystem::file_size(path), static_cast<uintmax_t>(far + 1));
}

TEST(PlatformFiles, NoPositionOrLengthOnAPipe) {
  std::FILE* p = popen("true", "r");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(tell_file(p), -1);
  EXPECT_FALSE(seek_file(p, 0));
  EXPECT_EQ(file_length(p), -1);
  pclose(p);
}

TEST(PlatformFiles, SameFileByNameAndThroughAnotherName) {
  TempDir dir;
  write_file(dir.file("a"), {1, 2});
  write_file(dir.file("b"), {1, 2});
  std::filesystem::create_hard_link(dir.file("a"), dir.file("a-link"));
  std::FILE* a = std::fopen(dir.file("a").c_str(), "rb");
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(same_file(dir.file("a").c_str(), a));
  EXPECT_TRUE(same_file((dir.path + "/./a").c_str(), a));
  EXPECT_TRUE(same_file(dir.file("a-link").c_str(), a));
  EXPECT_FALSE(same_file(dir.file("b").c_str(), a));  // same bytes, another file
  EXPECT_FALSE(same_file(dir.file("missing").c_str(), a));
  EXPECT_FALSE(same_file(dir.file("a").c_str(), nullptr));
  std::fclose(a);
}

}  // namespace
}  // namespace mav::test
