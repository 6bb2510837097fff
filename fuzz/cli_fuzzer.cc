// Fuzz target: the command line. The input is split at NUL bytes into arguments after the
// program name; the options are read and checked, and every ending is caught.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cli/options.h"
#include "common/fatal.h"
#include "common/run_state.h"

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
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  auto r = std::make_unique<mav::RunState>();
  char* buf = nullptr;
  size_t len = 0;
  r->out = open_memstream(&buf, &len);
  try {
    mav::parse_options(*r, static_cast<int>(words.size()), argv.data());
  } catch (const mav::ExitRequest&) {
  }
  std::fclose(r->out);
  std::free(buf);
  return 0;
}
