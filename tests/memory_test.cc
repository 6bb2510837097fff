// Running out of memory: under a table of address-space limits around each allocation's
// threshold, on one processor and on four, every run ends with exit code 0, or 1 and the
// program's message for it, never with an abort; and in the library the failure comes back as
// a value.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "include/mav.h"
#include "tests/support.h"

namespace mav::test {
namespace {

#if defined(MAV_UNDER_ASAN) || defined(__SANITIZE_THREAD__)
#define MAV_NO_LIMITS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MAV_NO_LIMITS 1
#endif
#endif

TEST(OutOfMemory, EveryLimitEndsWithTheMessageNeverAnAbort) {
#ifdef MAV_NO_LIMITS
  GTEST_SKIP() << "sanitizers reserve address space of their own";
#endif
  if (std::getenv("MAV_WRAPPER")) GTEST_SKIP() << "a wrapper needs memory of its own";
  const std::string examples = std::string(MAV_SOURCE_DIR) + "/examples/";
  // The compressor's table (GIF), the rows of smoothness and the rows made ahead (TGA, -q).
  const std::vector<std::vector<std::string>> runs = {
      {examples + "sphere.tga", "o.gif"},
      {examples + "sphere.tga", "o.tga", "-t", "-q8", "-c"},
      {examples + "sphere.tga", "o.tga", "-t", "-q4", "-c"},
      {examples + "knot.tga", "o.gif", "-a3"},
  };
  for (const char* cpus : {"0", "0-3"}) {
    for (const auto& args : runs) {
      int failed = 0, made = 0;
      for (int kb = 4000; kb <= 40000; kb += 250) {
        TempDir dir;
        write_file(dir.file(args[1]), Bytes{'k', 'e', 'e', 'p'});
        std::string command = "cd '" + dir.path + "' && ulimit -v " + std::to_string(kb) + " && exec taskset -c " +
                              cpus + " '" + mav_argv({})[0] + "'";
        for (const std::string& a : args) command += " '" + a + "'";
        ProcResult p = run_shell(command);
        const std::string what = command;
        // Too little even for the system's loader: the program never started.
        if (p.code == 127 && p.err.find("error while loading shared libraries") != std::string::npos) continue;
        // Enough for the loader but not for libgomp's own start, before main: never started either.
        if (p.err.starts_with("\nlibgomp: Out of memory") && p.out.empty()) continue;
        ASSERT_TRUE(p.code == 0 || p.code == 1) << what << ": " << p.code << "\n" << p.err;
        EXPECT_EQ(p.err, "") << what;
        if (p.code == 0) {
          ++made;
          continue;
        }
        ++failed;
        const std::string tail = p.out.substr(p.out.rfind("ERROR: ") == std::string::npos ? 0 : p.out.rfind("ERROR: "));
        EXPECT_TRUE(tail == "ERROR: Failed to allocate memory\n" || tail.starts_with("ERROR: Failed to allocate") ||
                    tail.starts_with("ERROR: Unable to allocate"))
            << what << "\n"
            << p.out;
        // The output file is written as far as it got, never left truncated to nothing.
        const Bytes out = read_file(dir.file(args[1]));
        EXPECT_TRUE(out.empty() == false) << what;
      }
      EXPECT_GT(failed, 0) << args[1] << " on cpus " << cpus << ": no limit was tight enough";
      EXPECT_GT(made, 0) << args[1] << " on cpus " << cpus << ": no limit was wide enough";
    }
  }
}

// In a child process with a tight limit, the library's run fails as a value.
TEST(OutOfMemory, TheLibraryReturnsTheFailure) {
#ifdef MAV_NO_LIMITS
  GTEST_SKIP() << "sanitizers reserve address space of their own";
#endif
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // Smoothness 8 at 4000 pixels and algorithm 3: rows and tables of a few megabytes, with no
    // more address space than the process has now.
    std::vector<uint8_t> depth(4000 * 20, 100);
    mav_options o;
    mav_options_init(&o);
    o.smooth = 8;
    o.algorithm = 3;
    mav_run* run = mav_run_new(&o);
    mav_set_depth_samples(run, depth.data(), 4000, 20, 4000, 8);
    long pages = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    struct rlimit lim;
    getrlimit(RLIMIT_AS, &lim);
    lim.rlim_cur = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE));
    setrlimit(RLIMIT_AS, &lim);
    // Nothing here may take memory: the status as a digit, then the text.
    const char status = char('0' + mav_make(run));
    const char* text = mav_error_message(run);
    if (write(fds[1], &status, 1) < 0 || write(fds[1], " ", 1) < 0 || write(fds[1], text, std::strlen(text)) < 0)
      _exit(3);
    _exit(0);
  }
  close(fds[1]);
  std::string got;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by a signal: " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(got.starts_with("4 Failed to allocate") || got.starts_with("4 Unable to allocate")) << got;
}

}  // namespace
}  // namespace mav::test
