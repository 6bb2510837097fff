// Shared body of the command-line fuzz targets: the arguments run as main runs them, through
// the library, with the console in memory and no platform.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/program.h"

namespace mav::fuzz {

// `args` holds the program name first. The options are read; with `whole_run` the run follows.
inline void run_command_line(std::vector<std::string>& args, bool whole_run) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  char* buf = nullptr;
  size_t len = 0;
  std::FILE* console = open_memstream(&buf, &len);
  if (!console) std::abort();
  CommandLine c;
  if (parse_options(c, static_cast<int>(args.size()), argv.data(), console) < 0 && whole_run)
    run_command_line(c, console, nullptr);
  std::fclose(console);
  std::free(buf);
}

}  // namespace mav::fuzz
