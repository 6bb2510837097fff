// Test support for the window and terminal tests: a private virtual X screen (Xvfb) started
// and stopped by the test, running the built mav in the background with its own environment,
// window screenshots read back as RGB, and sending keys with xdotool.
#pragma once
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support.h"

namespace mav::test {

inline bool program_installed(const char* name) {
  std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

inline std::string read_all_fd(int fd) {
  std::string s;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  return s;
}

// An Xvfb server on a display number it picks itself (-displayfd), killed at the end.
struct VirtualDisplay {
  pid_t pid = -1;
  std::string name;  // ":N"
  VirtualDisplay() = default;
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;
  // Starts the server with one screen of the given size and 24-bit colour; false on failure.
  bool start(int width, int height) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid = fork();
    if (pid == 0) {
      // The server goes with the test process, however that ends.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      close(fds[0]);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      std::string fd = std::to_string(fds[1]);
      std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < until) {
      struct pollfd p = {fds[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char c;
      ssize_t n = read(fds[0], &c, 1);
      if (n <= 0) break;
      if (c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (number.empty()) return false;
    name = ":" + number;
    return true;
  }
  ~VirtualDisplay() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

// Environment changes for a child: a value to set, or nullptr to remove the variable.
using EnvChanges = std::vector<std::pair<std::string, const char*>>;

// The built mav running in the background; its standard output and error go to files. A run
// still going when its test ends is killed.
struct Child {
  pid_t pid = -1;
  std::string out_path, err_path;
  ProcResult result;
  bool done = false;
  Child() = default;
  Child(Child&& o) noexcept
      : pid(std::exchange(o.pid, -1)),
        out_path(std::move(o.out_path)),
        err_path(std::move(o.err_path)),
        result(std::move(o.result)),
        done(o.done) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid > 0 && !done) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

inline Child start_mav(const std::vector<std::string>& args, const std::string& dir, const EnvChanges& env,
                       int stdin_fd = -1) {
  Child c;
  c.out_path = dir + "/.stdout";
  c.err_path = dir + "/.stderr";
  c.pid = fork();
  if (c.pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    for (const auto& [k, v] : env) {
      if (v)
        setenv(k.c_str(), v, 1);
      else
        unsetenv(k.c_str());
    }
    int in = stdin_fd >= 0 ? stdin_fd : open("/dev/null", O_RDONLY);
    dup2(in, 0);
    int out = open(c.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(c.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    exec_mav(args);
  }
  return c;
}

inline void collect(Child& c, int status) {
  c.done = true;
  c.result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  Bytes o = read_file(c.out_path), e = read_file(c.err_path);
  c.result.out.assign(o.begin(), o.end());
  c.result.err.assign(e.begin(), e.end());
}

// Waits up to `ms` for the child to end; true when it has.
inline bool wait_mav(Child& c, int ms) {
  if (c.done) return true;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int status = 0;
    pid_t got = waitpid(c.pid, &status, WNOHANG);
    if (got == c.pid) {
      collect(c, status);
      return true;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Ends a child that is still running (at the end of a failed test).
inline void kill_mav(Child& c) {
  if (c.done || c.pid <= 0) return;
  kill(c.pid, SIGKILL);
  int status = 0;
  waitpid(c.pid, &status, 0);
  collect(c, status);
}

// Runs a shell command with DISPLAY set, capturing its standard output.
inline ProcResult x_command(const std::string& display, const std::string& command) {
  return run_shell("DISPLAY=" + display + " " + command);
}

// The id of the first window named "mav", polling for up to `ms`; 0 when none appeared.
inline unsigned long find_mav_window(const std::string& display, int ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  do {
    ProcResult r = x_command(display, "xdotool search --onlyvisible --name '^mav$' 2>/dev/null");
    if (r.code == 0 && !r.out.empty()) return std::strtoul(r.out.c_str(), nullptr, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < until);
  return 0;
}

// An RGB picture, 3 bytes per pixel, rows from the top.
struct Rgb {
  int width = 0, height = 0;
  Bytes pixels;
  const uint8_t* at(int x, int y) const {
    return &pixels[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3];
  }
};

// Reads a binary PPM (P6, maxval 255).
inline bool parse_ppm(const Bytes& b, Rgb& out) {
  size_t pos = 0;
  auto token = [&]() {
    std::string t;
    while (pos < b.size()) {
      char ch = static_cast<char>(b[pos]);
      if (ch == '#') {
        while (pos < b.size() && b[pos] != '\n') ++pos;
      } else if (ch == ' ' || ch == '\n' || ch == '\r' || ch == '\t') {
        if (!t.empty()) break;
        ++pos;
      } else {
        t += ch;
        ++pos;
      }
    }
    return t;
  };
  if (token() != "P6") return false;
  out.width = std::atoi(token().c_str());
  out.height = std::atoi(token().c_str());
  if (token() != "255") return false;
  ++pos;
  size_t n = static_cast<size_t>(out.width) * static_cast<size_t>(out.height) * 3;
  if (out.width <= 0 || out.height <= 0 || b.size() < pos + n) return false;
  out.pixels.assign(b.begin() + static_cast<std::ptrdiff_t>(pos), b.begin() + static_cast<std::ptrdiff_t>(pos + n));
  return true;
}

// A screenshot of one window through ImageMagick's import.
inline bool screenshot(const std::string& display, unsigned long window, const std::string& path, Rgb& out) {
  ProcResult r =
      x_command(display, "import -window " + std::to_string(window) + " -depth 8 ppm:" + path + " 2>/dev/null");
  if (r.code != 0) return false;
  return parse_ppm(read_file(path), out);
}

// Sends one key (an X keysym name such as Escape, space, Return) to the window.
inline bool send_key(const std::string& display, unsigned long window, const std::string& key) {
  std::string id = std::to_string(window);
  ProcResult r =
      x_command(display, "xdotool windowfocus --sync " + id + " key --clearmodifiers " + key + " 2>/dev/null");
  return r.code == 0;
}

// Asks the window to close as a window manager does when its close button is pressed
// (a WM_DELETE_WINDOW message). libX11 is loaded here so that the tests need not link it.
inline bool request_close(const std::string& display, unsigned long window) {
  void* x = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (!x) return false;
  auto open_display = reinterpret_cast<Display* (*)(const char*)>(dlsym(x, "XOpenDisplay"));
  auto intern = reinterpret_cast<Atom (*)(Display*, const char*, Bool)>(dlsym(x, "XInternAtom"));
  auto send = reinterpret_cast<Status (*)(Display*, Window, Bool, long, XEvent*)>(dlsym(x, "XSendEvent"));
  auto sync = reinterpret_cast<int (*)(Display*, Bool)>(dlsym(x, "XSync"));
  auto close_display = reinterpret_cast<int (*)(Display*)>(dlsym(x, "XCloseDisplay"));
  bool ok = false;
  if (open_display && intern && send && sync && close_display) {
    if (Display* d = open_display(display.c_str())) {
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = window;
      e.xclient.message_type = intern(d, "WM_PROTOCOLS", False);
      e.xclient.format = 32;
      e.xclient.data.l[0] = static_cast<long>(intern(d, "WM_DELETE_WINDOW", False));
      e.xclient.data.l[1] = CurrentTime;
      ok = send(d, window, False, NoEventMask, &e) != 0;
      sync(d, False);
      close_display(d);
    }
  }
  dlclose(x);
  return ok;
}

}  // namespace mav::test
