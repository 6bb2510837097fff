// The controlling terminal as the keyboard: when standard input is a terminal of the foreground
// process group it is switched to non-canonical input without echo for the run, and its settings
// are put back on every ending of the process (normal end, error, Escape, atexit, and the signals
// that end or stop it). Also the real-time sleep behind delay, and the standard descriptors'
// stand-ins.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform/platform.h"

namespace mav {

namespace {

// Signals whose default action ends the process: each puts the terminal back first. Faults
// (SIGSEGV, SIGBUS, ...) and the everyday SIGPIPE of `mav in.tga out.gif | head` among them.
constexpr int ending_signals[] = {
    SIGINT,    SIGTERM, SIGHUP,    SIGQUIT, SIGABRT, SIGPIPE, SIGXFSZ, SIGXCPU, SIGALRM, SIGUSR1,
    SIGUSR2,   SIGPROF, SIGVTALRM, SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,  SIGTRAP, SIGSYS,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

// The saved settings are the one piece of process-wide state in the program: a signal handler
// can reach nothing else, and it must be able to put the terminal back before the process dies.
struct TerminalState {
  struct termios saved;
  volatile sig_atomic_t active;  // the terminal is (or is being put) in keyboard mode and must be restored
  volatile sig_atomic_t taken;   // terminal_open succeeded; the handlers are installed
  bool atexit_done;
  bool handled[NSIG];             // the signals given a handler by terminal_open
  struct sigaction before[NSIG];  // the handlers in place when the terminal was taken
};
TerminalState term_state{};

// Milliseconds within which the rest of a key sequence (ESC [ A for an arrow) arrives; a lone
// Escape is one with nothing after it in this time.
constexpr int sequence_ms = 30;

void restore_terminal() {
  if (term_state.active) {
    tcsetattr(STDIN_FILENO, TCSANOW, &term_state.saved);
    term_state.active = 0;
  }
}

void enter_keyboard_mode() {
  struct termios t = term_state.saved;
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  // The flag goes up before the settings change: a signal that arrives in between restores
  // settings that are still the saved ones, which does no harm, while the other order would
  // leave the terminal changed.
  term_state.active = 1;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &t) != 0) term_state.active = 0;
}

bool in_foreground() { return tcgetpgrp(STDIN_FILENO) == getpgrp(); }

// The keyboard is taken again whenever the run is back in the foreground after a stop, however
// it got there (fg at once, or bg first and fg later).
void retake_if_foreground() {
  if (term_state.taken && in_foreground()) enter_keyboard_mode();
}

// `restart`: a handler that returns lets an interrupted read or write of the run go on.
void set_handler(int sig, void (*handler)(int), bool restart = false) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sa.sa_flags = restart ? SA_RESTART : 0;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

// Delivers `sig` now with its default action (the handler runs with it blocked).
void raise_default(int sig) {
  set_handler(sig, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  sigprocmask(SIG_UNBLOCK, &one, nullptr);
  raise(sig);
}

// Puts the terminal back, then lets the signal do what it would have done.
void on_ending_signal(int sig) {
  int saved_errno = errno;
  restore_terminal();
  raise_default(sig);
  errno = saved_errno;
}

// Ctrl-Z: the shell gets its settings back while the run is stopped.
void on_stop(int sig) {
  int saved_errno = errno;
  restore_terminal();
  raise_default(sig);
  // Execution resumes here after SIGCONT.
  set_handler(sig, on_stop, true);
  retake_if_foreground();
  errno = saved_errno;
}

// Continued by fg (or bg, which finds the run in the background and leaves the terminal alone).
void on_continue(int) {
  int saved_errno = errno;
  retake_if_foreground();
  errno = saved_errno;
}

void at_exit_restore() { restore_terminal(); }

bool byte_within(int ms) {
  struct pollfd p = {STDIN_FILENO, POLLIN, 0};
  return poll(&p, 1, ms) > 0 && (p.revents & POLLIN);
}

int read_byte() {
  unsigned char c = 0;
  for (;;) {
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) continue;
    return -1;
  }
}

// The rest of a sequence introduced by ESC and `lead`: CSI (ESC [) runs to its final byte in
// 0x40..0x7E; SS3 (ESC O) has one more byte; anything else (Alt with a key) is complete.
void drop_sequence_rest(int lead) {
  if (lead == 'O') {
    if (byte_within(sequence_ms)) read_byte();
  } else if (lead == '[') {
    while (byte_within(sequence_ms)) {
      int c = read_byte();
      if (c < 0 || (c >= 0x40 && c <= 0x7E)) break;
    }
  }
}

}  // namespace

bool terminal_open() {
  if (term_state.taken) return true;
  if (!isatty(STDIN_FILENO)) return false;
  // A run in the background must not touch the terminal: changing its settings would stop the
  // process (SIGTTOU), and reading it would too (SIGTTIN).
  if (tcgetpgrp(STDIN_FILENO) != getpgrp()) return false;
  if (tcgetattr(STDIN_FILENO, &term_state.saved) != 0) return false;
  if (!term_state.atexit_done) {
    std::atexit(at_exit_restore);
    term_state.atexit_done = true;
  }
  auto take = [](int sig, void (*handler)(int), bool restart) {
    sigaction(sig, nullptr, &term_state.before[sig]);
    // A signal the caller ignores (nohup) stays ignored.
    if (term_state.before[sig].sa_handler == SIG_IGN) return;
    set_handler(sig, handler, restart);
    term_state.handled[sig] = true;
  };
  for (int sig : ending_signals) take(sig, on_ending_signal, false);
#ifdef SIGRTMIN
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) take(sig, on_ending_signal, false);
#endif
  take(SIGTSTP, on_stop, true);
  take(SIGCONT, on_continue, true);
  term_state.taken = 1;
  enter_keyboard_mode();
  if (!term_state.active) {
    terminal_close();
    return false;
  }
  return true;
}

void terminal_close() {
  if (!term_state.taken) return;
  // Lowered first, so that a SIGCONT from here on does not take the keyboard again.
  term_state.taken = 0;
  restore_terminal();
  for (int sig = 1; sig < NSIG; ++sig) {
    if (!term_state.handled[sig]) continue;
    sigaction(sig, &term_state.before[sig], nullptr);
    term_state.handled[sig] = false;
  }
}

int terminal_kbhit() {
  // Back in the foreground after bg and a later fg, which not every shell signals.
  if (!term_state.active && term_state.taken && in_foreground()) enter_keyboard_mode();
  if (!term_state.active) return 0;
  // Looking does not take the key: at the end of a preview it stays for the shell.
  return byte_within(0) ? 1 : 0;
}

int terminal_getch() {
  if (!term_state.active) return 0;
  int c = read_byte();
  if (c < 0) return 0;
  if (c == 27 && byte_within(sequence_ms)) {
    // Arrows and function keys: the whole sequence is one key, and not Escape.
    drop_sequence_rest(read_byte());
    return 0;
  }
  return c;
}

void open_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is fd itself, all below it being open by now.
    int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) close(null);
  }
}

void sleep_ms(uint16_t ms) {
  struct timespec left = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace mav
