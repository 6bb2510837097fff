// The Windows platform files, run under Wine with a console: keys put into the console's
// input as a keyboard would (Escape, letters, and keys without a character, which the console
// gives as two codes) read as the program sees them, and the file seam's positions beyond
// 4 GiB, same-file test through other names and scratch files.
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/files.h"

namespace mav::test {
namespace {

struct Key {
  WORD vk;
  char ch;
  DWORD state;
};

// Presses and releases each key in the console's input.
void press(const std::vector<Key>& keys) {
  HANDLE in = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(in, INVALID_HANDLE_VALUE);
  for (const Key& k : keys) {
    INPUT_RECORD r[2] = {};
    for (int i = 0; i < 2; ++i) {
      KEY_EVENT_RECORD& e = r[i].Event.KeyEvent;
      r[i].EventType = KEY_EVENT;
      e.bKeyDown = i == 0;
      e.wRepeatCount = 1;
      e.wVirtualKeyCode = k.vk;
      e.wVirtualScanCode = static_cast<WORD>(MapVirtualKeyA(k.vk, MAPVK_VK_TO_VSC));
      e.uChar.AsciiChar = k.ch;
      e.dwControlKeyState = k.state;
    }
    DWORD written = 0;
    ASSERT_TRUE(WriteConsoleInputA(in, r, 2, &written));
    ASSERT_EQ(written, 2u);
  }
  CloseHandle(in);
}

// The next key, or -1 when none is waiting (so a lost key fails instead of blocking).
int next_key() { return terminal_kbhit() ? terminal_getch() : -1; }

TEST(ConsoleKeys, ReadAsTheProgramSeesThem) {
  ASSERT_TRUE(terminal_open()) << "standard input must be a console";
  EXPECT_EQ(terminal_kbhit(), 0);
  press({{VK_ESCAPE, 27, 0},
         {'Q', 'q', 0},
         {VK_UP, 0, ENHANCED_KEY},
         {VK_DELETE, 0, ENHANCED_KEY},
         {VK_RETURN, '\r', 0}});
  // Looking twice takes nothing.
  EXPECT_EQ(terminal_kbhit(), 1);
  EXPECT_EQ(terminal_kbhit(), 1);
  EXPECT_EQ(next_key(), 27);
  EXPECT_EQ(next_key(), 'q');
  EXPECT_EQ(next_key(), 0) << "an arrow is one other key";
  EXPECT_EQ(next_key(), 0) << "Delete is one other key";
  EXPECT_EQ(next_key(), '\r');
  EXPECT_EQ(terminal_kbhit(), 0) << "nothing of the keys is left";
  terminal_close();
  EXPECT_EQ(terminal_kbhit(), 0) << "no keyboard once closed";
}

std::string temp_name(const char* leaf) {
  char dir[MAX_PATH];
  GetTempPathA(MAX_PATH, dir);
  return std::string(dir) + "mav-" + std::to_string(GetCurrentProcessId()) + "-" + leaf;
}

TEST(WindowsFiles, PositionsBeyondFourGigabytes) {
  const std::string path = temp_name("sparse");
  std::FILE* f = std::fopen(path.c_str(), "w+b");
  ASSERT_NE(f, nullptr);
  const file_offset beyond = (file_offset{5} << 30) + 3;
  ASSERT_TRUE(seek_file(f, beyond));
  EXPECT_EQ(tell_file(f), beyond);
  ASSERT_EQ(std::fputc('x', f), 'x');
  EXPECT_EQ(tell_file(f), beyond + 1);
  ASSERT_TRUE(seek_file(f, beyond));
  EXPECT_EQ(std::fgetc(f), 'x');
  std::fclose(f);
  DeleteFileA(path.c_str());
}

TEST(WindowsFiles, SameFileThroughOtherNames) {
  const std::string a = temp_name("a"), b = temp_name("b"), link = temp_name("a-link");
  for (const std::string& name : {a, b}) {
    std::FILE* w = std::fopen(name.c_str(), "wb");
    ASSERT_NE(w, nullptr);
    std::fputs("same bytes", w);
    std::fclose(w);
  }
  ASSERT_TRUE(CreateHardLinkA(link.c_str(), a.c_str(), nullptr));
  std::FILE* f = std::fopen(a.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string dotted = a;
  dotted.insert(dotted.rfind('\\') + 1, ".\\");
  EXPECT_TRUE(same_file(a.c_str(), f));
  EXPECT_TRUE(same_file(dotted.c_str(), f));
  EXPECT_TRUE(same_file(link.c_str(), f));
  EXPECT_FALSE(same_file(b.c_str(), f)) << "the same bytes in another file";
  EXPECT_FALSE(same_file(temp_name("missing").c_str(), f));
  EXPECT_FALSE(same_file(a.c_str(), nullptr));
  std::fclose(f);
  for (const std::string& name : {a, b, link}) DeleteFileA(name.c_str());
}

TEST(WindowsFiles, ScratchFilesGoWhenClosed) {
  // In a folder of its own as the temporary folder: bytes of every value (line ends and
  // Control-Z too) read back as written, and once closed nothing is left, so the folder can go.
  const std::string dir = temp_name("scratch");
  ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
  char old[MAX_PATH + 1] = {};
  const DWORD had = GetEnvironmentVariableA("TMP", old, sizeof old);
  SetEnvironmentVariableA("TMP", dir.c_str());
  std::FILE* f = open_scratch_file(1 << 20);
  SetEnvironmentVariableA("TMP", had > 0 ? old : nullptr);
  ASSERT_NE(f, nullptr);
  std::vector<unsigned char> bytes(70000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7 % 256);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  ASSERT_TRUE(seek_file(f, 0));
  std::vector<unsigned char> back(bytes.size() + 1);
  EXPECT_EQ(std::fread(back.data(), 1, back.size(), f), bytes.size());
  back.pop_back();
  EXPECT_EQ(back, bytes);
  EXPECT_EQ(std::fclose(f), 0);
  EXPECT_TRUE(RemoveDirectoryA(dir.c_str())) << "a file was left behind";
}

}  // namespace
}  // namespace mav::test
