/* A C program against the installed mav.h and libmav: a run from memory to memory, raw samples,
 * a failure as a value, a cancel in the middle of a run, a run to the row callback and a reveal. Its
 * files go to the folder named by its second argument; what it learns goes to standard output,
 * one line a check, for the test that starts it to compare. Usage: api_check EXAMPLES OUT */
#include <mav.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static char *path_in(const char *dir, const char *name) {
  size_t n = strlen(dir) + strlen(name) + 2;
  char *p = malloc(n);
  snprintf(p, n, "%s/%s", dir, name);
  return p;
}

static unsigned char *slurp(const char *path, size_t *size) {
  FILE *f = fopen(path, "rb");
  unsigned char *buf = NULL;
  size_t n = 0, cap = 0, got;
  if (!f) return NULL;
  do {
    if (n == cap) buf = realloc(buf, cap = cap ? 2 * cap : 65536);
    got = fread(buf + n, 1, cap - n, f);
    n += got;
  } while (got > 0);
  fclose(f);
  *size = n;
  return buf;
}

static void save(const char *path, const void *data, size_t size) {
  FILE *f = fopen(path, "wb");
  fwrite(data, 1, size, f);
  fclose(f);
}

struct Cancel {
  mav_run *run;
  int at, rows_seen;
};

static int cancel_at(void *user, int row, int rows) {
  struct Cancel *c = user;
  (void)rows;
  if (row == c->at) mav_cancel(c->run);
  return 0;
}

static int count_row(void *user, const mav_row *row) {
  ((struct Cancel *)user)->rows_seen++;
  (void)row;
  return 0;
}

struct Rows {
  FILE *f;
  int rows;
  unsigned char palette[768];
};

static int keep_row(void *user, const mav_row *row) {
  struct Rows *r = user;
  fwrite(row->pixels, 1, (size_t)row->width * (size_t)row->channels, r->f);
  if (row->y == 0) memcpy(r->palette, row->palette, 768);
  r->rows++;
  return 0;
}

int main(int argc, char **argv) {
  const char *examples = argv[1], *out = argv[2];
  mav_options o;
  mav_run *run;
  size_t size = 0, picture_size = 0;
  unsigned char *depth;
  const unsigned char *picture;
  mav_status status;
  if (argc != 3) return 2;
  printf("version %s\n", mav_version());

  /* Memory to memory: the bytes of a TGA file in, the bytes of the GIF file out. */
  depth = slurp(path_in(examples, "sphere.tga"), &size);
  mav_options_init(&o);
  o.index = 1;
  run = mav_run_new(&o);
  mav_set_depth_memory(run, depth, size, "sphere.tga");
  mav_set_output_memory(run);
  printf("memory %d\n", (int)mav_make(run));
  picture = mav_output(run, &picture_size);
  save(path_in(out, "memory.gif"), picture, picture_size);
  mav_run_free(run);

  /* Raw 16-bit samples to a PNG file. */
  {
    enum { w = 96, h = 64 };
    static unsigned short ramp[h][w];
    int x, y;
    for (y = 0; y < h; ++y)
      for (x = 0; x < w; ++x) ramp[y][x] = (unsigned short)((x * 613 + y * 1021) % 65536);
    mav_options_init(&o);
    o.format = MAV_PNG;
    o.strips = 6;
    run = mav_run_new(&o);
    mav_set_depth_samples(run, ramp, w, h, sizeof ramp[0], 16);
    mav_set_output_file(run, path_in(out, "samples.png"));
    printf("samples %d\n", (int)mav_make(run));
    mav_run_free(run);
    save(path_in(out, "samples.raw"), ramp, sizeof ramp);
  }

  /* A failure comes back as a value with the program's text; nothing is printed. */
  run = mav_run_new(NULL);
  mav_set_depth_file(run, "/nonexistent/depth.tga");
  mav_set_output_file(run, path_in(out, "never.gif"));
  status = mav_make(run);
  printf("failure %d plain %d: %s\n", (int)status, mav_error_plain(run), mav_error_message(run));
  mav_run_free(run);
  o.algorithm = 9;
  run = mav_run_new(&o);
  mav_set_depth_memory(run, depth, size, NULL);
  status = mav_make(run);
  printf("option %d: %s", (int)status, mav_error_message(run));
  mav_run_free(run);

  /* Cancelled at row 50: no row after it. */
  {
    struct Cancel c;
    mav_callbacks cb;
    memset(&cb, 0, sizeof cb);
    run = mav_run_new(NULL);
    c.run = run;
    c.at = 50;
    c.rows_seen = 0;
    cb.user = &c;
    cb.progress = cancel_at;
    cb.row = count_row;
    mav_set_callbacks(run, &cb);
    mav_set_depth_memory(run, depth, size, NULL);
    mav_set_output_file(run, path_in(out, "cancelled.gif"));
    status = mav_make(run);
    printf("cancel %d plain %d rows %d: %s", (int)status, mav_error_plain(run), c.rows_seen, mav_error_message(run));
    mav_run_free(run);
  }

  /* Rows to the callback alone: every row's indices, then the palette. */
  {
    struct Rows r;
    mav_callbacks cb;
    memset(&cb, 0, sizeof cb);
    r.f = fopen(path_in(out, "rows.raw"), "wb");
    r.rows = 0;
    cb.user = &r;
    cb.row = keep_row;
    mav_options_init(&o);
    o.index = 1;
    run = mav_run_new(&o);
    mav_set_callbacks(run, &cb);
    mav_set_depth_memory(run, depth, size, NULL);
    status = mav_make(run);
    printf("rows %d %d\n", (int)status, r.rows);
    fwrite(r.palette, 1, 768, r.f);
    fclose(r.f);
    mav_run_free(run);
  }
  /* The depth map revealed from the first picture, to a 16-bit PNG file. */
  mav_options_init(&o);
  o.format = MAV_PNG;
  run = mav_run_new(&o);
  mav_set_depth_file(run, path_in(out, "memory.gif"));
  mav_set_output_file(run, path_in(out, "revealed.png"));
  printf("reveal %d\n", (int)mav_reveal(run, NULL));
  mav_run_free(run);
  free(depth);
  return 0;
}
