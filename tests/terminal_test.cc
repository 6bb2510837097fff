// The terminal as the keyboard, through a pseudo-terminal: how keys are read (lone Escape,
// key sequences as one key, looking without taking), and that the terminal's settings come
// back unchanged after every ending of a run: normal end, error, Escape and the signals.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "tests/display_support.h"
#include "tests/support.h"

// Set in a child process only: the next change of the terminal's settings is followed at once
// by SIGTERM, before the program's own next step.
static volatile sig_atomic_t sigterm_after_next_tcsetattr = 0;

// The program's calls of tcsetattr come here (the test binary's definition takes the place of
// the C library's), so a test can deliver a signal at the one moment that matters.
extern "C" int tcsetattr(int fd, int action, const struct termios* t) noexcept {
  using Real = int (*)(int, int, const struct termios*);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "tcsetattr"));
  const int rc = real(fd, action, t);
  if (sigterm_after_next_tcsetattr) {
    sigterm_after_next_tcsetattr = 0;
    raise(SIGTERM);
  }
  return rc;
}

namespace mav::test {
namespace {

bool same_settings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

termios settings_of(int fd) {
  termios t{};
  tcgetattr(fd, &t);
  return t;
}

bool keyboard_mode(int fd) {
  termios t = settings_of(fd);
  return (t.c_lflag & (ICANON | ECHO)) == 0;
}

// A process whose standard input is a fresh pseudo-terminal that is its controlling terminal,
// with the child's process group in the foreground.
struct PtyChild {
  pid_t pid = -1;
  int master = -1, slave = -1;
  termios before{};
  int status = 0;
  bool done = false;

  bool start(const std::function<void()>& body) {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
    before = settings_of(slave);
    pid = fork();
    if (pid == 0) {
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, 0);
      close(master);
      body();
      _exit(0);
    }
    return pid > 0;
  }
  bool wait_for(int ms) {
    if (done) return true;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
      if (waitpid(pid, &status, WNOHANG) == pid) return done = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < until);
    return false;
  }
  // Waits until the child has switched the terminal to keyboard mode (false if it ended first).
  bool wait_keyboard_mode(int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
      if (keyboard_mode(slave)) return true;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        done = true;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < until);
    return false;
  }
  void type(const std::string& bytes) const {
    ssize_t n = write(master, bytes.data(), bytes.size());
    (void)n;
  }
  int pending_input() const {
    int n = 0;
    ioctl(slave, FIONREAD, &n);
    return n;
  }
  ~PtyChild() {
    if (pid > 0 && !done) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
};

// In the child: runs the built mav with its output in files of `dir` (standard output into
// `out_fd` instead when one is given). Signals that dump core leave no core file.
std::function<void()> run_mav_in(const std::vector<std::string>& args, const std::string& dir, int out_fd = -1) {
  return [args, dir, out_fd]() {
    if (chdir(dir.c_str()) != 0) _exit(127);
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    int out = out_fd >= 0 ? out_fd : open((dir + "/.stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open((dir + "/.stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    exec_mav(args);
  };
}

std::string text_of(const std::string& path) {
  Bytes b = read_file(path);
  return std::string(b.begin(), b.end());
}

// A grey TGA depth map big enough that its run takes a good while.
void write_big_depth_map(const std::string& path, uint16_t w, uint16_t h) {
  TgaSpec s;
  s.width = w;
  s.height = h;
  s.pixels.resize(static_cast<size_t>(w) * h);
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) s.pixels[y * w + x] = static_cast<uint8_t>((x / 7 + y / 5) % 256);
  write_file(path, make_tga(s));
}

constexpr uint16_t big_w = 4000, big_h = 3000;

// ---- Keys as the program reads them (terminal_open in a child on the pseudo-terminal). ----

struct KeyCase {
  const char* label;
  std::string typed;
  std::vector<int> codes;  // what successive getch calls give
};

class TerminalKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(TerminalKeys, ReadAsTheProgramSeesThem) {
  const KeyCase& c = GetParam();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  PtyChild child;
  size_t count = c.codes.size();
  ASSERT_TRUE(child.start([&]() {
    close(fds[0]);
    if (!terminal_open()) _exit(3);
    unsigned char ready = 1;
    if (write(fds[1], &ready, 1) != 1) _exit(4);
    // Wait for the first key, then look twice without taking it.
    while (!terminal_kbhit()) sleep_ms(1);
    if (!terminal_kbhit()) _exit(5);
    for (size_t i = 0; i < count; ++i) {
      unsigned char code = static_cast<unsigned char>(terminal_getch());
      if (write(fds[1], &code, 1) != 1) _exit(4);
    }
    // Nothing is left over from the keys.
    sleep_ms(50);
    unsigned char rest = terminal_kbhit() ? 1 : 0;
    if (write(fds[1], &rest, 1) != 1) _exit(4);
    terminal_close();
    _exit(0);
  }));
  close(fds[1]);
  unsigned char ready = 0;
  ASSERT_EQ(read(fds[0], &ready, 1), 1);
  EXPECT_TRUE(keyboard_mode(child.slave));
  child.type(c.typed);
  for (size_t i = 0; i < count; ++i) {
    unsigned char code = 0;
    ASSERT_EQ(read(fds[0], &code, 1), 1);
    EXPECT_EQ(code, c.codes[i]) << "key " << i;
  }
  unsigned char rest = 9;
  ASSERT_EQ(read(fds[0], &rest, 1), 1);
  EXPECT_EQ(rest, 0) << "bytes of the keys were left waiting";
  close(fds[0]);
  ASSERT_TRUE(child.wait_for(5000));
  EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.status;
  EXPECT_TRUE(same_settings(settings_of(child.slave), child.before));
}

INSTANTIATE_TEST_SUITE_P(Cases, TerminalKeys,
                         ::testing::Values(KeyCase{"LoneEscape", "\x1b", {27}}, KeyCase{"Letter", "q", {'q'}},
                                           KeyCase{"ArrowIsOneOtherKey", "\x1b[A", {0}},
                                           KeyCase{"FunctionKeyCsi", "\x1b[15~", {0}},
                                           KeyCase{"FunctionKeySs3", "\x1bOP", {0}},
                                           KeyCase{"ModifiedArrow", "\x1b[1;5C", {0}},
                                           KeyCase{"ArrowThenEscape", "\x1b[B", {0}}, KeyCase{"Enter", "\n", {'\n'}},
                                           KeyCase{"SeveralKeys", "ab", {'a', 'b'}}),
                         [](const auto& p) { return std::string(p.param.label); });

TEST(Terminal, NotATerminalMeansNoKeyboard) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    unsigned char r = terminal_open() ? 1 : 0;
    r = static_cast<unsigned char>(r | (terminal_kbhit() ? 2 : 0));
    _exit(write(fds[1], &r, 1) == 1 ? 0 : 1);
  }
  close(fds[1]);
  unsigned char r = 9;
  ASSERT_EQ(read(fds[0], &r, 1), 1);
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(r, 0);
}

TEST(Terminal, BackgroundRunLeavesTheTerminalAlone) {
  // A process group that is not the terminal's foreground group neither changes the settings
  // nor reads: it is not stopped by SIGTTOU or SIGTTIN.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  PtyChild child;
  ASSERT_TRUE(child.start([&]() {
    close(fds[0]);
    if (fork() == 0) {
      setpgid(0, 0);  // a new group; the terminal's foreground stays with the leader's
      unsigned char r = terminal_open() ? 1 : 0;
      r = static_cast<unsigned char>(r | (terminal_kbhit() ? 2 : 0));
      terminal_close();
      _exit(write(fds[1], &r, 1) == 1 ? 0 : 1);
    }
    int st = 0;
    wait(&st);
    _exit(0);
  }));
  close(fds[1]);
  unsigned char r = 9;
  ASSERT_EQ(read(fds[0], &r, 1), 1);
  close(fds[0]);
  EXPECT_EQ(r, 0);
  ASSERT_TRUE(child.wait_for(5000));
  EXPECT_TRUE(same_settings(settings_of(child.slave), child.before));
}

TEST(Terminal, ASignalJustAfterTheSettingsChangeStillRestoresThem) {
  PtyChild child;
  ASSERT_TRUE(child.start([]() {
    sigterm_after_next_tcsetattr = 1;
    terminal_open();
    _exit(0);  // not reached: the signal ends the process inside terminal_open
  }));
  ASSERT_TRUE(child.wait_for(5000));
  ASSERT_TRUE(WIFSIGNALED(child.status)) << "status " << child.status;
  EXPECT_EQ(WTERMSIG(child.status), SIGTERM);
  EXPECT_TRUE(same_settings(settings_of(child.slave), child.before));
}

// ---- Whole runs of the built program with the pseudo-terminal as standard input. ----

class TerminalRun : public ::testing::Test {
 protected:
  TempDir dir;
  std::string out() { return text_of(dir.file(".stdout")); }
  std::string err() { return text_of(dir.file(".stderr")); }
};

TEST_F(TerminalRun, EscapeStopsTheRunAndTheSettingsComeBack) {
  write_big_depth_map(dir.file("big.tga"), big_w, big_h);
  PtyChild child;
  ASSERT_TRUE(child.start(run_mav_in({"big.tga", "out.gif"}, dir.path)));
  ASSERT_TRUE(child.wait_keyboard_mode(10000)) << "the run did not take the terminal; stdout: " << out();
  // Let it write some rows first.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (read_file(dir.file("out.gif")).size() < 1000 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  child.type("\x1b");
  ASSERT_TRUE(child.wait_for(10000)) << "Escape did not end the run";
  ASSERT_TRUE(WIFEXITED(child.status));
  EXPECT_EQ(WEXITSTATUS(child.status), 1);
  std::string o = out();
  const std::string ending = "Program terminated by user\n";
  ASSERT_GE(o.size(), ending.size());
  EXPECT_EQ(o.substr(o.size() - ending.size()), ending);
  EXPECT_EQ(err(), "");
  Bytes partial = read_file(dir.file("out.gif"));
  EXPECT_GE(partial.size(), 1000u) << "the partly written file is kept";
  EXPECT_NE(partial.back(), ';') << "the run reached the end before the Escape";
  EXPECT_TRUE(same_settings(settings_of(child.slave), child.before));
  EXPECT_EQ(child.pending_input(), 0);
}

TEST_F(TerminalRun, ArrowKeyDuringTheRunIsDroppedAndTheRunGoesOn) {
  write_big_depth_map(dir.file("big.tga"), big_w, big_h);
  PtyChild child;
  ASSERT_TRUE(child.start(run_mav_in({"big.tga", "out.gif"}, dir.path)));
  ASSERT_TRUE(child.wait_keyboard_mode(10000)) << out();
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (read_file(dir.file("out.gif")).empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  child.type("\x1b[A");
  ASSERT_TRUE(child.wait_for(60000));
  ASSERT_TRUE(WIFEXITED(child.status));
  EXPECT_EQ(WEXITSTATUS(child.status), 0) << out();
  EXPECT_EQ(child.pending_input(), 0) << "the key came after the run ended";
  EXPECT_EQ(read_file(dir.file("out.gif")).back(), ';');
  EXPECT_TRUE(same_settings(settings_of(child.slave), child.before));
}

TEST_F(TerminalRun, SettingsComeBackAfterANormalEnd) {
  write_big_depth_map(dir.file("small.tga"), 64, 16);
  PtyChild child;
  ASSERT_TRUE(child.start(run_mav_in({"small.tga", "out.gif"}, dir.path)));
  ASSERT_TRUE(child.wait_for(10000));
  ASSERT_TRUE(WIFEXITED(child.status));
  EXPECT_EQ(WEXITSTATUS(child.status), 0) << out();
  EXPECT_TRUE(same_settings(settings_of(child.slave), child.before));
}

TEST_F(TerminalRun, SettingsComeBackAfterAnError) {
  write_big_depth_map(dir.file("small.tga"), 64, 16);
  PtyChild child;
  ASSERT_TRUE(child.start(run_mav_in({"small.tga", "out.gif", "-s100"}, dir.path)));
  ASSERT_TRUE(child.wait_for(10000));
  ASSERT_TRUE(WIFEXITED(child.status));
  EXPECT_EQ(WEXITSTATUS(child.status), 1);
  EXPECT_NE(out().find("ERROR: Strip count value, 100, is out of range\n"), std::string::npos) << out();
  EXPECT_TRUE(same_settings(settings_of(child.slave), child.before));
}

// A signal that ends the process, sent by another process or caused by the run itself.
struct SignalCase {
  const char* label;
  int sig;
  enum Cause { sent, reader_gone, file_size_limit } cause = sent;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.label; }

class TerminalSignal : public TerminalRun, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(TerminalSignal, SettingsComeBackAndTheSignalEndsTheRun) {
  const SignalCase& c = GetParam();
  write_big_depth_map(dir.file("big.tga"), big_w, big_h);
  int out_fd = -1;
  if (c.cause == SignalCase::reader_gone) {
    // Standard output is a pipe nobody reads: the first progress line raises SIGPIPE.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    close(p[0]);
    out_fd = p[1];
  }
  std::function<void()> run = run_mav_in({"big.tga", "out.gif"}, dir.path, out_fd);
  PtyChild child;
  ASSERT_TRUE(child.start([&]() {
    if (c.cause == SignalCase::file_size_limit) {
      // The output file soon passes the limit: SIGXFSZ, as under `ulimit -f`.
      struct rlimit small = {16384, 16384};
      setrlimit(RLIMIT_FSIZE, &small);
    }
    run();
  }));
  if (out_fd >= 0) close(out_fd);
  if (c.cause == SignalCase::sent) {
    ASSERT_TRUE(child.wait_keyboard_mode(10000)) << out();
    kill(child.pid, c.sig);
  }
  ASSERT_TRUE(child.wait_for(10000));
  ASSERT_TRUE(WIFSIGNALED(child.status)) << "status " << child.status;
  EXPECT_EQ(WTERMSIG(child.status), c.sig);
  EXPECT_EQ(err(), "");
  EXPECT_TRUE(same_settings(settings_of(child.slave), child.before));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, TerminalSignal,
    ::testing::Values(SignalCase{"INT", SIGINT}, SignalCase{"TERM", SIGTERM}, SignalCase{"HUP", SIGHUP},
                      SignalCase{"QUIT", SIGQUIT}, SignalCase{"ABRT", SIGABRT}, SignalCase{"PIPE", SIGPIPE},
                      SignalCase{"XFSZ", SIGXFSZ}, SignalCase{"XCPU", SIGXCPU}, SignalCase{"SEGV", SIGSEGV},
                      SignalCase{"BUS", SIGBUS}, SignalCase{"FPE", SIGFPE}, SignalCase{"ALRM", SIGALRM},
                      SignalCase{"USR1", SIGUSR1}, SignalCase{"USR2", SIGUSR2}, SignalCase{"VTALRM", SIGVTALRM},
                      SignalCase{"PROF", SIGPROF}, SignalCase{"RTMIN", SIGRTMIN},
                      SignalCase{"PipeReaderGone", SIGPIPE, SignalCase::reader_gone},
                      SignalCase{"FileSizeLimit", SIGXFSZ, SignalCase::file_size_limit}),
    [](const auto& p) { return std::string(p.param.label); });

char process_state(pid_t pid) {
  Bytes b = read_file("/proc/" + std::to_string(pid) + "/stat");
  std::string s(b.begin(), b.end());
  size_t close_paren = s.rfind(')');
  return close_paren != std::string::npos && close_paren + 2 < s.size() ? s[close_paren + 2] : '?';
}

// Ctrl-Z, then the shell's fg (at once, or after bg), as a shell does them: `b` gives the
// terminal to the shell and continues the job in the background, `f` gives the terminal to the
// job and continues it, `F` only gives it the terminal (a job that runs on in the background
// and is brought forward without a signal).
struct JobCase {
  const char* label;
  std::string moves;  // the shell's moves after the stop
};

void PrintTo(const JobCase& c, std::ostream* os) { *os << c.label; }

class TerminalJobControl : public TerminalRun, public ::testing::WithParamInterface<JobCase> {};

TEST_P(TerminalJobControl, TheKeyboardComesBackWhenTheRunIsInTheForegroundAgain) {
  // Ctrl-Z stops only a process group with a parent elsewhere in its session (the stop of an
  // orphaned group is dropped), so the run is a job of the pseudo-terminal's session leader,
  // in a group of its own, in the foreground, as a shell starts it. Its standard output is a
  // small pipe that the test drains: the run goes no further than the test lets it.
  write_big_depth_map(dir.file("big.tga"), big_w, big_h);
  int ids[2], go[2], moves[2], console[2];
  ASSERT_EQ(pipe(ids), 0);
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(moves), 0);
  ASSERT_EQ(pipe(console), 0);
  const int capacity = fcntl(console[1], F_SETPIPE_SZ, 4096);
  ASSERT_GT(capacity, 0);
  fcntl(console[0], F_SETFL, O_NONBLOCK);
  PtyChild leader;
  std::function<void()> run = run_mav_in({"big.tga", "out.gif"}, dir.path, console[1]);
  ASSERT_TRUE(leader.start([&]() {
    close(ids[0]);
    close(moves[1]);
    close(console[0]);
    signal(SIGTTOU, SIG_IGN);  // the shell gives the terminal away from the background
    pid_t job = fork();
    if (job == 0) {
      signal(SIGTTOU, SIG_DFL);
      char c;
      if (read(go[0], &c, 1) != 1) _exit(126);
      run();
    }
    close(console[1]);
    setpgid(job, job);
    tcsetpgrp(0, job);
    if (write(go[1], "g", 1) != 1 || write(ids[1], &job, sizeof job) != sizeof job) _exit(125);
    char m;
    while (read(moves[0], &m, 1) == 1) {
      tcsetpgrp(0, m == 'b' ? getpgrp() : job);
      if (m != 'F') kill(job, SIGCONT);
    }
    int st = 0;
    while (waitpid(job, &st, 0) != job) {
    }
    _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
  }));
  close(ids[1]);
  close(moves[0]);
  close(console[1]);
  pid_t job = 0;
  ASSERT_EQ(read(ids[0], &job, sizeof job), static_cast<ssize_t>(sizeof job));
  close(ids[0]);
  std::string console_text;
  auto drain = [&]() {
    char buf[4096];
    ssize_t n;
    while ((n = read(console[0], buf, sizeof buf)) > 0) console_text.append(buf, static_cast<size_t>(n));
  };
  // Waits, draining the console, until `done` holds (false after 10 s).
  auto drain_until = [&](const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < until) {
      drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  };

  ASSERT_TRUE(leader.wait_keyboard_mode(10000)) << console_text;
  kill(job, SIGTSTP);
  ASSERT_TRUE(drain_until([&]() { return process_state(job) == 'T'; })) << "the run did not stop";
  EXPECT_TRUE(same_settings(settings_of(leader.slave), leader.before)) << "stopped with the terminal changed";
  for (char m : GetParam().moves) {
    ASSERT_EQ(write(moves[1], &m, 1), 1);
    if (m == 'b') {
      // Running in the background (many rows, each with its look at the keyboard), the run
      // neither takes the terminal nor is stopped by it.
      const size_t from = console_text.size();
      ASSERT_TRUE(drain_until([&]() { return console_text.size() > from + 3 * static_cast<size_t>(capacity); }))
          << "the run did not go on in the background";
      EXPECT_TRUE(same_settings(settings_of(leader.slave), leader.before)) << "a background run took the terminal";
    }
  }
  EXPECT_TRUE(drain_until([&]() { return keyboard_mode(leader.slave); }))
      << "the run in the foreground again did not take the keyboard";
  leader.type("\x1b");
  close(moves[1]);
  ASSERT_TRUE(drain_until([&]() { return leader.wait_for(0); })) << "Escape did not end the run";
  drain();
  close(console[0]);
  ASSERT_TRUE(WIFEXITED(leader.status));
  EXPECT_EQ(WEXITSTATUS(leader.status), 1);
  const std::string ending = "Program terminated by user\n";
  ASSERT_GE(console_text.size(), ending.size());
  EXPECT_EQ(console_text.substr(console_text.size() - ending.size()), ending);
  EXPECT_TRUE(same_settings(settings_of(leader.slave), leader.before));
  EXPECT_EQ(leader.pending_input(), 0) << "the Escape was left for the shell";
}

INSTANTIATE_TEST_SUITE_P(Moves, TerminalJobControl,
                         ::testing::Values(JobCase{"Fg", "f"}, JobCase{"BgThenFg", "bf"},
                                           JobCase{"BgThenForegroundWithoutSignal", "bF"}),
                         [](const auto& p) { return std::string(p.param.label); });

}  // namespace
}  // namespace mav::test
