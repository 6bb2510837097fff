// How the process ends: every ending (usage, error, user abort, write failure, normal end)
// is an ExitRequest thrown up to main, which flushes and returns its code.
#pragma once
#include <cstdio>

namespace mav {

struct RunState;

struct ExitRequest {
  int code;
};

// Prints "ERROR: " and the formatted message on the run's console, leaves graphics mode when
// the preview is on, and throws ExitRequest{1}.
[[noreturn]] void error(RunState& r, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Formatted print on the run's console (standard output in the program).
void say(RunState& r, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Gives the calling thread a console of its own (nullptr: the run's again). A thread that makes
// rows ahead of the writer prints there, and its errors leave the preview alone: the writer's
// thread prints what it held and ends the preview when it reaches the row.
void set_thread_console(std::FILE* f);

}  // namespace mav
