// The Windows console as the keyboard: when standard input is a console, keys are taken from
// it one at a time without echo (the console's own line editing never sees them, so there is
// no mode to change or restore). Also the real-time sleep behind delay, and standard input,
// output and error switched to binary mode before main, so the messages and any data piped
// through them keep their bytes ("\n" is not widened to "\r\n").
#include <conio.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "platform/platform.h"

namespace mav {

namespace {

// Runs before main, so even the usage screen is written byte for byte.
const bool std_streams_binary = [] {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  return true;
}();

bool console_taken = false;

// _getch announces an arrow, a function key or another key without a character with 0 or 0xE0,
// followed by the key's scan code.
constexpr int extended_lead = 0, extended_lead_e0 = 0xE0;

}  // namespace

bool terminal_open() {
  if (console_taken) return true;
  DWORD mode = 0;
  // Only a real console: a redirected input (a file, a pipe, NUL) is no keyboard.
  console_taken = _isatty(_fileno(stdin)) && GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode);
  return console_taken;
}

void terminal_close() { console_taken = false; }

int terminal_kbhit() {
  if (!console_taken) return 0;
  // Looking does not take the key.
  return _kbhit() ? 1 : 0;
}

int terminal_getch() {
  if (!console_taken) return 0;
  int c = _getch();
  if (c == extended_lead || c == extended_lead_e0) {
    // Arrows and function keys: the two codes are one key, and not Escape.
    _getch();
    return 0;
  }
  return c;
}

// The C runtime opens descriptors 0 to 2 for the standard streams at start whether or not the
// process was given standard handles (without one, the stream's writes go nowhere), so no file
// the run opens takes one of their numbers: nothing to do here.
void open_standard_descriptors() {}

void sleep_ms(uint16_t ms) { Sleep(ms); }

}  // namespace mav
