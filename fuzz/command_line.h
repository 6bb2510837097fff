// Shared body of the command-line fuzz targets: the arguments run as main runs them, with the
// console in memory, every ending caught and the files the run left open closed.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cli/driver.h"
#include "cli/options.h"
#include "common/fatal.h"
#include "run_state.h"

namespace mav::fuzz {

// `args` holds the program name first. The options are read; with `whole_run` the run follows.
inline void run_command_line(std::vector<std::string>& args, bool whole_run) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  auto r = std::make_unique<RunState>();
  char* buf = nullptr;
  size_t len = 0;
  r->out = open_memstream(&buf, &len);
  try {
    parse_options(*r, static_cast<int>(args.size()), argv.data());
    if (whole_run) run(*r);
  } catch (const ExitRequest&) {
  }
  if (r->in.ifile) std::fclose(r->in.ifile);
  if (r->bg.bfile) std::fclose(r->bg.bfile);
  std::fclose(r->out);
  std::free(buf);
}

}  // namespace mav::fuzz
