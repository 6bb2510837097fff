// The program around the library: one run of a command line, with the console (messages,
// "ERROR: ", the progress line), the keyboard and the preview.
#pragma once
#include <cstdio>

namespace mav {

struct Platform;
struct CommandLine;

// The whole program for argv, printing on `console` and showing the preview and taking keys
// through `plat` (null: none); returns the exit code.
int run_program(int argc, char** argv, std::FILE* console, Platform* plat);
// The run of a command line already read.
int run_command_line(const CommandLine& c, std::FILE* console, Platform* plat);
// False, with the out-of-memory message printed, when the process has too little memory left
// to start a run (so little that the C++ runtime could not even report a failed allocation).
bool room_to_start(std::FILE* console);

// The preview: the screen mode chosen from the picture's size and graphics mode entered; false,
// with the reason printed as the program prints it, when it cannot be shown.
bool start_preview(Platform* plat, std::FILE* console, int width, int height);
// Beep, wait until a key is waiting (not taken), leave graphics mode.
void end_preview(Platform* plat);
// The three-tone signal: 1300, 1600 and 1900 Hz for 80 ms each.
void beep(Platform* plat);

}  // namespace mav
