// Fuzz target: the command line. The input is split at NUL bytes into arguments after the
// program name; the options are read and checked, and every ending is caught.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words{"mav"};
  std::string word;
  for (size_t i = 0; i < size && words.size() < 64; ++i) {
    if (data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(data[i]);
    }
  }
  words.push_back(word);
  mav::fuzz::run_command_line(words, false);
  return 0;
}
