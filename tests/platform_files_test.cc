// The file seam: positions and a length beyond what 32 bits hold (a sparse file, nothing
// written in between), a position and a length that cannot be told, the same-file test by name against an open
// file, through another name too, and scratch files without a name.
#include <gtest/gtest.h>
#include <sys/resource.h>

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

TEST(PlatformFiles, ScratchFilesHaveNoNameAndGoWhenClosed) {
  // In the folder TMPDIR names: bytes of every value (line ends too) read back as written,
  // and the folder stays empty while the file is open and after.
  TempDir dir;
  ScopedEnv tmp("TMPDIR", dir.path.c_str());
  std::FILE* f = open_scratch_file(1 << 20);
  ASSERT_NE(f, nullptr);
  Bytes bytes(300000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 % 256);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  ASSERT_EQ(std::fflush(f), 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path));
  ASSERT_TRUE(seek_file(f, 0));
  Bytes back(bytes.size() + 1);
  EXPECT_EQ(std::fread(back.data(), 1, back.size(), f), bytes.size());
  back.pop_back();
  EXPECT_EQ(back, bytes);
  EXPECT_EQ(std::fclose(f), 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path));
  // Under a file size limit, none longer than it (writing past it would end the process).
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit low = old;
  low.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
  EXPECT_EQ(open_scratch_file(1001), nullptr);
  std::FILE* small = open_scratch_file(1000);
  EXPECT_NE(small, nullptr);
  if (small) std::fclose(small);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
  // A folder that is not there gives none.
  ScopedEnv missing("TMPDIR", dir.file("missing").c_str());
  EXPECT_EQ(open_scratch_file(1 << 20), nullptr);
  EXPECT_FALSE(file_exists(dir.file("missing")));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path));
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
