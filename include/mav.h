/* libmav: single-image random-dot stereograms from depth maps.
 *
 * A run takes a depth map (a TGA, GIF, PNG or Netpbm file, its bytes in memory, or raw grey
 * samples), the options of the mav program, and optionally a tiled pattern or a background
 * map, and makes a GIF, PNG or TGA picture: to a file, to memory, or as finished rows handed
 * to a callback. Errors come back as values with the program's message text; the library
 * prints nothing, never exits and keeps no global state, so any number of runs may go on at
 * once on different threads (one run is used by one thread at a time, apart from mav_cancel).
 *
 *   mav_options o;
 *   mav_options_init(&o);
 *   mav_run *run = mav_run_new(&o);
 *   mav_set_depth_file(run, "sphere.tga");
 *   mav_set_output_file(run, "sphere.gif");
 *   if (mav_make(run) != MAV_OK) fprintf(stderr, "%s", mav_error_message(run));
 *   mav_run_free(run);
 */
#ifndef MAV_H
#define MAV_H

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(MAV_SHARED_BUILD) && !defined(_WIN32) && (defined(__GNUC__) || defined(__clang__))
#define MAV_API __attribute__((visibility("default")))
#else
#define MAV_API
#endif

#define MAV_VERSION_MAJOR 1
#define MAV_VERSION_MINOR 1
#define MAV_VERSION_PATCH 0

/* The library's version, "1.1.0". */
MAV_API const char *mav_version(void);

typedef enum mav_status {
  MAV_OK = 0,
  MAV_ERROR_OPTIONS = 1,   /* an option out of range, or options that cannot be combined */
  MAV_ERROR_INPUT = 2,     /* an input that is damaged, not supported, or does not fit the others */
  MAV_ERROR_FILE = 3,      /* a file that cannot be opened, created or written */
  MAV_ERROR_MEMORY = 4,    /* memory could not be had */
  MAV_ERROR_CANCELLED = 5, /* the run was stopped: mav_cancel, or a callback asked */
  MAV_ERROR_USAGE = 6      /* the library was called wrongly (a null run, an input set twice) */
} mav_status;

typedef enum mav_format { MAV_GIF = 0, MAV_PNG = 1, MAV_TGA = 2 } mav_format;

/* The options, each as the program's option letter says; mav_options_init gives the program's
 * defaults. Flags are 0 or 1. */
typedef struct mav_options {
  int algorithm;     /* -a: separation algorithm 1 to 4 (2) */
  int adaptive;      /* -b: adaptive background 1 to 64, 0 for none (0) */
  int colours;       /* -c: random 16-colour dots (0) */
  int density;       /* -d: percentage of black dots, 0 to 100 (50) */
  int fill;          /* -e: fill pixels that no copy reached from their neighbour (0) */
  int field;         /* -f: depth of field 1 to 16, larger is flatter (2) */
  int index;         /* -i: index triangles at the top (0) */
  int negative;      /* -n: near and far swapped (0) */
  int origin;        /* -o: scan origin, a column 0 to width - 1 (0) */
  int seed;          /* -r: random seed 1 to 32767 (1) */
  int strips;        /* -s: strip count 1 to width (8) */
  int width;         /* -w: printed width in inches, 1 to 120 (10) */
  int pattern_shift; /* -x: rotate every seed row right by this many pixels (0) */
  int depth_shift;   /* -y: rotate every depth row right by this many pixels (0) */
  int smooth;        /* -q: smoothness 1, 2, 4 or 8 (1) */
  int format;        /* mav_format of the picture (MAV_GIF; -t is MAV_TGA) */
} mav_options;

MAV_API void mav_options_init(mav_options *options);

/* One run: its options, inputs and output, and after mav_make its result. */
typedef struct mav_run mav_run;

/* A new run with a copy of `options` (null: the defaults); null when memory is short. */
MAV_API mav_run *mav_run_new(const mav_options *options);
MAV_API void mav_run_free(mav_run *run);

/* The depth map: a file, the bytes of a file in memory (kept by the caller until mav_make has
 * returned; `name` names it in messages, null for "(memory)"), or raw grey samples: `height`
 * rows of `width` samples, rows `stride` bytes apart, `bits` 8 or 16 (16-bit samples in the
 * machine's byte order); larger is nearer, an 8-bit sample v counting as v * 256. */
MAV_API mav_status mav_set_depth_file(mav_run *run, const char *path);
MAV_API mav_status mav_set_depth_memory(mav_run *run, const void *data, size_t size, const char *name);
MAV_API mav_status mav_set_depth_samples(mav_run *run, const void *samples, int width, int height, size_t stride,
                                         int bits);

/* A pattern of any size tiled across and down (-p): a file, its bytes, or `height` rows of
 * `width` pixels of red, green and blue bytes, rows `stride` bytes apart. */
MAV_API mav_status mav_set_pattern_file(mav_run *run, const char *path);
MAV_API mav_status mav_set_pattern_memory(mav_run *run, const void *data, size_t size, const char *name);
MAV_API mav_status mav_set_pattern_rgb(mav_run *run, const void *pixels, int width, int height, size_t stride);

/* A background map, a GIF of the depth map's size (-m): a file or its bytes. */
MAV_API mav_status mav_set_background_file(mav_run *run, const char *path);
MAV_API mav_status mav_set_background_memory(mav_run *run, const void *data, size_t size, const char *name);

/* The file the caller prints the run's messages to (its console), or null: an output file that
 * is that very file is refused ("Output file "..." is also the console output"). */
MAV_API mav_status mav_set_console_file(mav_run *run, FILE *console);

/* The picture goes to the file `path` (created or truncated), or to memory (mav_output), or,
 * with neither, only to the row callback. */
MAV_API mav_status mav_set_output_file(mav_run *run, const char *path);
MAV_API mav_status mav_set_output_memory(mav_run *run);

/* One finished row, as the row callback sees it, before it is written. */
typedef struct mav_row {
  int y, width, height;
  int channels;                 /* 1: indices into palette; 3: red, green, blue (smooth colours) */
  const unsigned char *pixels;  /* width * channels bytes, valid during the call */
  const unsigned char *palette; /* 256 entries of red, green, blue */
} mav_row;

/* What the caller hears during mav_make, on the calling thread, in order. A callback that
 * returns nonzero stops the run with MAV_ERROR_CANCELLED. Every member may be null. */
typedef struct mav_callbacks {
  void *user;
  /* A message the program would print (the scan, the size and depth range lines...). */
  void (*message)(void *user, const char *text, size_t length);
  /* The inputs are read and checked; the output is about to be opened. */
  int (*start)(void *user, int width, int height);
  /* Row `row` of `rows` is about to be made; once more with row == rows at the end. */
  int (*progress)(void *user, int row, int rows);
  /* A finished row. */
  int (*row)(void *user, const mav_row *row);
} mav_callbacks;

MAV_API void mav_set_callbacks(mav_run *run, const mav_callbacks *callbacks);

/* At most `threads` threads make the run's rows: 1 makes them all on the calling thread, 0 (the
 * default) as many as the machine's processors allow. For a caller that makes many runs side
 * by side, one on each processor. */
MAV_API mav_status mav_set_threads(mav_run *run, int threads);

/* Asks a run in progress to stop at its next row; safe from any thread. */
MAV_API void mav_cancel(mav_run *run);

/* Makes the picture; MAV_OK or the failure's status. A run is made once. */
MAV_API mav_status mav_make(mav_run *run);

/* The last failure's message as the program prints it, without the program's "ERROR: "
 * prefix ("" after success); valid until the run is freed. */
MAV_API const char *mav_error_message(const mav_run *run);
/* Nonzero when the program prints that message without the "ERROR: " prefix. */
MAV_API int mav_error_plain(const mav_run *run);

/* Instead of mav_make: reads the depth map whole into 16-bit samples as a run would use them
 * (larger is nearer; -n and -b applied), `*width` x `*height`, rows from the top, owned by the
 * run until it is freed. The only call that holds a whole picture in memory. */
MAV_API mav_status mav_read_depth(mav_run *run, const unsigned short **samples, int *width, int *height);

/* The picture's file bytes after mav_make with mav_set_output_memory; owned by the run. */
MAV_API const unsigned char *mav_output(const mav_run *run, size_t *size);

/* Reveal: the depth map hidden in a stereogram, read back from the picture (the program's
 * --reveal). The run's depth input (mav_set_depth_file, _memory or _samples) is the stereogram,
 * in any format a depth map may be; the output is its depth map, larger nearer: a 16-bit grey PNG
 * (MAV_PNG), an 8-bit grey TGA (MAV_TGA) or a GIF of 256 greys (MAV_GIF), to the output file or
 * to memory (mav_output), the rows handed to the row callback as 8-bit greys first. */
typedef struct mav_reveal_options {
  int period; /* --period: the repeat distance of the farthest surface (the strip width), 4 to 32767 and
                 at most half the width; 0: found from the picture (0) */
  int depths; /* 1 (-w or -f given): the samples are the depths whose separations the picture holds, as
                 the run's algorithm, width, field, strips and smoothness make them from a depth map
                 spanning every sample; 0: the separations scaled onto the samples, farthest 0 (0) */
} mav_reveal_options;

MAV_API void mav_reveal_options_init(mav_reveal_options *options);

/* Instead of mav_make: reveals the depth map (options null: the defaults). Not with a pattern, a
 * background map or random colours. A picture without a repeat fails with MAV_ERROR_INPUT, "No
 * repeating pattern found in <name>". The callbacks hear "Revealing depth map from <name>", the
 * start, each row's progress and the finished rows. Without an output file or memory the
 * samples are kept as 16-bit values for mav_revealed. */
MAV_API mav_status mav_reveal(mav_run *run, const mav_reveal_options *options);

/* After mav_reveal without an output file or memory: `*width` x `*height` 16-bit samples, rows
 * from the top, owned by the run; null before. */
MAV_API const unsigned short *mav_revealed(const mav_run *run, int *width, int *height);

#ifdef __cplusplus
}
#endif

#endif /* MAV_H */
