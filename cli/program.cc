// The program's side of a run: the command line handed to the library, the library's messages
// and failures printed on the console, the progress line, the Escape test, and the preview
// (its screen mode chosen from the picture's size, the rows plotted, the beep and the wait for
// a key at the end).
#include "cli/program.h"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli/options.h"
#ifdef MAV_HAVE_FRAMES
#include "cli/animate.h"
#endif
#include "include/mav.h"
#include "platform/platform.h"

namespace mav {

namespace {

// How long the final wait sleeps between looks at the keyboard, so that the picture can wait
// for its key without keeping a processor busy.
constexpr uint16_t wait_poll_ms = 10;
// The progress line reaches the console at most this often (a write for every row would cost
// the writer's thread more than some of its rows); the text is the same, only held a little.
constexpr std::chrono::milliseconds progress_flush{20};

// What the program's callbacks share during a run.
struct Session {
  const CommandLine* line = nullptr;
  std::FILE* console = nullptr;
  Platform* plat = nullptr;
  bool preview_failed = false;                      // the preview could not be shown; its reason is printed
  bool escaped = false;                             // Escape was pressed
  std::vector<uint8_t> shown;                       // a row in red, green and blue for a platform that shows rows
  std::chrono::steady_clock::time_point flushed{};  // when the progress line was last sent on
};

void print(void* user, const char* text, size_t n) { std::fwrite(text, 1, n, static_cast<Session*>(user)->console); }

int on_start(void* user, int width, int height) {
  auto& s = *static_cast<Session*>(user);
  if (!s.line->display || start_preview(s.plat, s.console, width, height)) return 0;
  s.preview_failed = true;
  return 1;
}

int on_progress(void* user, int row, int rows) {
  auto& s = *static_cast<Session*>(user);
  if (row < rows) {
    if (!s.line->display) {
      // "Line: %d  \r", made by hand: the writer's thread says it for every row.
      char text[32] = "Line: ";
      char* end = std::to_chars(text + 6, text + sizeof text - 3, row).ptr;
      std::memcpy(end, "  \r", 3);
      std::fwrite(text, 1, static_cast<size_t>(end + 3 - text), s.console);
      const auto now = std::chrono::steady_clock::now();
      if (now - s.flushed >= progress_flush) {
        std::fflush(s.console);
        s.flushed = now;
      }
    }
  } else if (s.line->display) {
    end_preview(s.plat);
  } else {
    std::fputs("\n", s.console);
  }
  return 0;
}

// A waiting key is taken; true for Escape (any other key is dropped).
bool escape_pressed(Session& s) {
  if (!kbhit(s.plat)) return false;
  if (getch(s.plat) != 27) return false;
  s.escaped = true;
  return true;
}

// A finished row to a platform that shows every row, in the output's colours.
void put_output_row(Session& s, const mav_row& row) {
  if (!shows_rows(s.plat) || row.width < 1) return;
  const auto y = static_cast<int16_t>(row.y);
  const auto width = static_cast<uint16_t>(row.width);
  if (row.channels == 3) {
    putrow(s.plat, y, row.pixels, width);
    return;
  }
  s.shown.resize(3 * size_t{width});
  for (size_t i = 0; i < width; ++i) std::memcpy(&s.shown[3 * i], row.palette + 3 * size_t{row.pixels[i]}, 3);
  putrow(s.plat, y, s.shown.data(), width);
}

// The preview and the Escape test of a row. A GIF or PNG picture tests for Escape first and
// shows every pixel in the colour of its index; a TGA picture shows only its white dots (or,
// with random colours, every pixel) and tests for Escape after.
int on_row(void* user, const mav_row* row) {
  auto& s = *static_cast<Session*>(user);
  const bool tga = s.line->options.format == MAV_TGA;
  const auto y = static_cast<int16_t>(row->y);
  if (!tga && escape_pressed(s)) return 1;
  if (s.line->display) {
    for (int x = 0; x < row->width; ++x) {
      const uint8_t k = row->pixels[x];
      if (!tga || s.line->options.colours != 0)
        putpixel(s.plat, static_cast<int16_t>(x), y, k);
      else if (k == 255)
        putpixel(s.plat, static_cast<int16_t>(x), y, 15);
    }
  }
  put_output_row(s, *row);
  return tga && escape_pressed(s) ? 1 : 0;
}

// The progress of a reveal, whose rows come only at the end: Escape is tested at every row.
int on_reveal_progress(void* user, int row, int rows) {
  auto& s = *static_cast<Session*>(user);
  on_progress(user, row, rows);
  return row < rows && escape_pressed(s) ? 1 : 0;
}

// Gives the run its inputs and output as the command line names them.
void name_files(mav_run* run, const CommandLine& c) {
  mav_set_depth_file(run, c.iname);
  if (c.pname) mav_set_pattern_file(run, c.pname);
  if (c.bname) mav_set_background_file(run, c.bname);
  mav_set_output_file(run, c.oname);
}

}  // namespace

bool start_preview(Platform* plat, std::FILE* console, int width, int height) {
  int16_t driver = 0, mode = 0;
  bool found = false;
  if (width == 320) {
    found = height == 200;
    driver = 1;
    mode = 1;
  } else if (width == 640) {
    found = true;
    if (height == 480) {
      driver = 9;
      mode = 2;
    } else if (height == 350) {
      driver = 3;
      mode = 1;
    } else if (height == 200) {
      driver = 3;
      mode = 0;
    } else {
      found = false;
    }
  }
  if (!found) {
    std::fprintf(console, "ERROR: Unable to display %i by %i image\n", static_cast<int16_t>(width),
                 static_cast<int16_t>(height));
    closegraph(plat);
    return false;
  }
  initgraph(plat, &driver, &mode, "");
  const int16_t errcode = graphresult(plat);
  if (errcode == 0) return true;
  // The reason stands alone, without the "ERROR: " prefix, and the run has failed.
  std::fprintf(console, "%s\n", grapherrormsg(plat, errcode));
  return false;
}

void beep(Platform* plat) {
  nosound(plat);
  sound(plat, 1300);
  delay(plat, 80);
  sound(plat, 1600);
  delay(plat, 80);
  sound(plat, 1900);
  delay(plat, 80);
  nosound(plat);
}

void end_preview(Platform* plat) {
  beep(plat);
  // The key is only looked at: it stays waiting.
  while (!kbhit(plat)) delay(plat, wait_poll_ms);
  closegraph(plat);
}

namespace {

void no_memory(std::FILE* console) { std::fputs("ERROR: Failed to allocate memory\n", console); }

}  // namespace

bool room_to_start(std::FILE* console) {
  // Under an address-space limit that left the C++ runtime no room for its reserve for
  // exceptions (made before main), the first failed allocation would end the process
  // unreported; 256 KB is more than that reserve.
  void* room = std::malloc(size_t{256} << 10);
  if (!room) {
    no_memory(console);
    return false;
  }
  std::free(room);
  return true;
}

int run_command_line(const CommandLine& c, std::FILE* console, Platform* plat) {
#ifdef MAV_HAVE_FRAMES
  if (wants_animation(c)) return run_animation(c, console, plat);
#else
  if (c.animate || c.turntable > 0) {
    std::fputs("Animated output is not built into this mav\n", console);
    return 1;
  }
#endif
  if (c.fps != 0 || c.fresh_dots) {
    std::fputs("ERROR: --fps and --fresh-dots need frames: --animate, or a video\n", console);
    return 1;
  }
  mav_run* run = mav_run_new(&c.options);
  if (!run) {
    no_memory(console);
    return 1;
  }
  if (mav_set_model_options(run, &c.model) != MAV_OK) {
    std::fprintf(console, "ERROR: %s", mav_error_message(run));
    mav_run_free(run);
    return 1;
  }
  Session s;
  s.line = &c;
  s.console = console;
  s.plat = plat;
  name_files(run, c);
  mav_set_console_file(run, console);
  mav_callbacks cb{};
  cb.user = &s;
  cb.message = print;
  cb.start = on_start;
  cb.progress = c.reveal ? on_reveal_progress : on_progress;
  cb.row = on_row;
  mav_set_callbacks(run, &cb);
  mav_reveal_options reveal;
  mav_reveal_options_init(&reveal);
  reveal.period = c.period;
  reveal.depths = c.formula ? 1 : 0;
  const mav_status status = c.reveal ? mav_reveal(run, &reveal) : mav_make(run);
  int code = 0;
  if (status != MAV_OK) {
    code = 1;
    if (s.escaped) {
      closegraph(plat);
      std::fputs(mav_error_message(run), console);
    } else if (!s.preview_failed) {
      std::fprintf(console, "%s%s", mav_error_plain(run) ? "" : "ERROR: ", mav_error_message(run));
      if (c.display) closegraph(plat);
    }
  }
  mav_run_free(run);
  return code;
}

int run_program(int argc, char** argv, std::FILE* console, Platform* plat) {
  CommandLine c;
  const int done = parse_options(c, argc, argv, console);
  return done >= 0 ? done : run_command_line(c, console, plat);
}

}  // namespace mav
