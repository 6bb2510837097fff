// Whole runs of the built program against cases worked out independently of the code:
// tests/data/golden/cases.json lists each run's arguments, exit code and the files it makes;
// each case folder holds the exact standard output and the expected file bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support.h"

namespace mav::test {
namespace {

namespace fs = std::filesystem;

const std::string golden_dir = std::string(MAV_SOURCE_DIR) + "/tests/data/golden";

struct GoldenCase {
  std::string name;
  std::vector<std::string> args;
  int exit = 0;
  std::vector<std::string> files;
};

void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

// Just enough JSON for cases.json: an array of objects holding strings, integers and arrays of strings.
struct Json {
  const std::string& s;
  size_t i = 0;
  void ws() {
    while (i < s.size() && isspace(static_cast<unsigned char>(s[i]))) ++i;
  }
  void expect(char c) {
    ws();
    if (i >= s.size() || s[i] != c) throw std::runtime_error(std::string("expected ") + c);
    ++i;
  }
  bool peek(char c) {
    ws();
    return i < s.size() && s[i] == c;
  }
  std::string str() {
    expect('"');
    std::string out;
    while (s[i] != '"') {
      if (s[i] == '\\') ++i;
      out += s[i++];
    }
    ++i;
    return out;
  }
  int num() {
    ws();
    size_t used = 0;
    int v = std::stoi(s.substr(i), &used);
    i += used;
    return v;
  }
  std::vector<std::string> strs() {
    std::vector<std::string> v;
    expect('[');
    while (!peek(']')) {
      v.push_back(str());
      if (peek(',')) ++i;
    }
    expect(']');
    return v;
  }
};

std::vector<GoldenCase> load_cases() {
  Bytes raw = read_file(golden_dir + "/cases.json");
  std::string text(raw.begin(), raw.end());
  Json j{text};
  std::vector<GoldenCase> cases;
  j.expect('[');
  while (!j.peek(']')) {
    GoldenCase c;
    j.expect('{');
    while (!j.peek('}')) {
      std::string key = j.str();
      j.expect(':');
      if (key == "name")
        c.name = j.str();
      else if (key == "args")
        c.args = j.strs();
      else if (key == "exit")
        c.exit = j.num();
      else if (key == "files")
        c.files = j.strs();
      else
        throw std::runtime_error("unknown key " + key);
      if (j.peek(',')) ++j.i;
    }
    j.expect('}');
    cases.push_back(c);
    if (j.peek(',')) ++j.i;
  }
  return cases;
}

std::map<std::string, Bytes> folder_contents(const std::string& dir) {
  std::map<std::string, Bytes> m;
  for (const auto& e : fs::directory_iterator(dir)) m[e.path().filename().string()] = read_file(e.path().string());
  return m;
}

class Golden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(Golden, WholeRunMatches) {
  const GoldenCase& c = GetParam();
  TempDir dir;
  for (const auto& e : fs::directory_iterator(golden_dir + "/inputs"))
    fs::copy_file(e.path(), dir.file(e.path().filename().string()));
  auto before = folder_contents(dir.path);

  ProcResult p = run_mav(c.args, dir.path);

  Bytes want_out = read_file(golden_dir + "/" + c.name + "/stdout");
  EXPECT_EQ(p.out, std::string(want_out.begin(), want_out.end()));
  EXPECT_EQ(p.err, "");
  EXPECT_EQ(p.code, c.exit);

  auto after = folder_contents(dir.path);
  std::set<std::string> made(c.files.begin(), c.files.end());
  for (const auto& name : c.files) {
    ASSERT_TRUE(after.count(name)) << name << " was not written";
    EXPECT_TRUE(after[name] == read_file(golden_dir + "/" + c.name + "/" + name)) << name << " differs";
  }
  // Nothing else is created, changed or removed.
  for (const auto& [name, bytes] : after)
    if (!made.count(name)) EXPECT_TRUE(before.count(name) && before[name] == bytes) << name << " changed";
  for (const auto& [name, bytes] : before) EXPECT_TRUE(after.count(name)) << name << " was removed";
}

INSTANTIATE_TEST_SUITE_P(Runs, Golden, ::testing::ValuesIn(load_cases()),
                         [](const auto& info) { return info.param.name; });

// Smoothness 1, the default, named on the command line: every run exactly as without it.
std::vector<GoldenCase> with_smoothness_1() {
  std::vector<GoldenCase> cases;
  for (GoldenCase c : load_cases()) {
    if (c.args.size() < 2) continue;  // the usage screen takes no options
    c.args.push_back("-q1");
    cases.push_back(c);
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(RunsWithQ1, Golden, ::testing::ValuesIn(with_smoothness_1()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace mav::test
