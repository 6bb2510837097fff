// mav._mav, the core of the Python module: one libmav run from Python values (the options, the
// inputs as file names, bytes or arrays, the output file), made with the GIL released. The
// finished rows are gathered into the picture's array (or compared with a picture already
// made); Ctrl-C and the caller's progress callback are heard between rows.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "include/mav.h"

namespace py = pybind11;

namespace {

// The options by the names the Python module gives them.
constexpr std::pair<const char*, int mav_options::*> option_fields[] = {
    {"algorithm", &mav_options::algorithm},
    {"adaptive", &mav_options::adaptive},
    {"colours", &mav_options::colours},
    {"density", &mav_options::density},
    {"fill", &mav_options::fill},
    {"field", &mav_options::field},
    {"index", &mav_options::index},
    {"negative", &mav_options::negative},
    {"origin", &mav_options::origin},
    {"seed", &mav_options::seed},
    {"strips", &mav_options::strips},
    {"width", &mav_options::width},
    {"pattern_shift", &mav_options::pattern_shift},
    {"depth_shift", &mav_options::depth_shift},
    {"smooth", &mav_options::smooth},
    {"format", &mav_options::format},
};

// What the run's callbacks share. Only on_progress touches Python, and only with the GIL.
struct Gather {
  bool keep_indices = false;  // palette indices rather than red, green and blue
  std::unique_ptr<std::vector<uint8_t>> pixels;
  uint8_t palette[768] = {};
  bool have_palette = false;
  const uint8_t* expect = nullptr;  // a picture to compare the rows with, instead of keeping them
  size_t expect_size = 0;
  bool differs = false;
  bool out_of_memory = false;
  size_t row_bytes = 0;
  std::vector<uint8_t> rgb;                      // a row of indices in the palette's colours
  bool check_signals = false;                    // on Python's main thread: Ctrl-C stops the run
  py::object progress;                           // None or a callable(row, rows)
  bool stopped = false;                          // progress asked to stop
  std::unique_ptr<py::error_already_set> error;  // raised by Ctrl-C or by progress
};

int on_start(void* user, int width, int height) {
  auto& g = *static_cast<Gather*>(user);
  g.row_bytes = size_t(width) * (g.keep_indices ? 1 : 3);
  try {
    g.rgb.resize(3 * size_t(width));
    if (g.expect) {
      g.differs = g.expect_size != g.row_bytes * size_t(height);
      return g.differs ? 1 : 0;
    }
    g.pixels = std::make_unique<std::vector<uint8_t>>(g.row_bytes * size_t(height));
  } catch (const std::bad_alloc&) {
    g.out_of_memory = true;
    return 1;
  }
  return 0;
}

int on_row(void* user, const mav_row* row) {
  auto& g = *static_cast<Gather*>(user);
  if (!g.have_palette) {
    std::memcpy(g.palette, row->palette, sizeof g.palette);
    g.have_palette = true;
  }
  const size_t w = size_t(row->width);
  // True colour rows (smoothness with colours) have no indices to keep.
  if (g.row_bytes != w * (g.keep_indices ? 1 : 3) || (g.keep_indices && row->channels != 1)) {
    g.differs = true;
    return 1;
  }
  const uint8_t* made = row->pixels;
  if (!g.keep_indices && row->channels == 1) {
    for (size_t x = 0; x < w; ++x) std::memcpy(&g.rgb[3 * x], row->palette + 3 * size_t(row->pixels[x]), 3);
    made = g.rgb.data();
  }
  const size_t at = size_t(row->y) * g.row_bytes;
  if (g.expect) {
    if (std::memcmp(g.expect + at, made, g.row_bytes) == 0) return 0;
    g.differs = true;
    return 1;
  }
  std::memcpy(g.pixels->data() + at, made, g.row_bytes);
  return 0;
}

int on_progress(void* user, int row, int rows) {
  auto& g = *static_cast<Gather*>(user);
  if (!g.check_signals && g.progress.is_none()) return 0;
  py::gil_scoped_acquire gil;
  if (g.check_signals && PyErr_CheckSignals() != 0) {
    g.error = std::make_unique<py::error_already_set>();
    return 1;
  }
  if (g.progress.is_none()) return 0;
  try {
    if (py::bool_(g.progress(row, rows))) {
      g.stopped = true;
      return 1;
    }
  } catch (py::error_already_set& e) {
    g.error = std::make_unique<py::error_already_set>(std::move(e));
    return 1;
  }
  return 0;
}

// A failure of the binding itself: a set call refused what the module handed it.
void check_set(mav_status status) {
  if (status == MAV_ERROR_MEMORY) throw std::bad_alloc();
  if (status != MAV_OK) throw std::logic_error("libmav refused an input the mav module prepared");
}

// An input as the Python side hands it: ("file", path bytes), ("memory", bytes),
// ("samples", 2-D uint8 or uint16 array) or ("rgb", H x W x 3 uint8 array), rows contiguous.
struct Input {
  std::string kind;
  py::bytes bytes;  // the file name or the file's bytes, held while the run reads them
  py::array array;
};

Input input_of(const py::object& spec) {
  Input in;
  if (spec.is_none()) return in;
  auto t = spec.cast<py::tuple>();
  in.kind = t[0].cast<std::string>();
  if (in.kind == "file" || in.kind == "memory")
    in.bytes = t[1].cast<py::bytes>();
  else
    in.array = t[1].cast<py::array>();
  return in;
}

std::string_view view(const py::bytes& b) {
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(b.ptr(), &data, &size) != 0) throw py::error_already_set();
  return {data, size_t(size)};
}

// The distance between the rows of an array whose pixels lie next to each other in each row,
// checked against the array's own layout (an empty array or a single row has no stride).
size_t row_stride(const py::array& a, int ndim, size_t pixel_bytes) {
  if (a.ndim() != ndim || a.shape(0) > INT32_MAX || a.shape(1) > INT32_MAX || (ndim == 3 && a.shape(2) != 3))
    throw std::invalid_argument("the mav module handed libmav an array it cannot read");
  const size_t row = size_t(a.shape(1)) * pixel_bytes;
  if (a.size() == 0) return row;
  if ((a.shape(1) > 1 && size_t(a.strides(1)) != pixel_bytes) || (ndim == 3 && a.strides(2) != 1) ||
      (a.shape(0) > 1 && a.strides(0) < 0))
    throw std::invalid_argument("the mav module handed libmav an array it cannot read");
  return a.shape(0) > 1 ? size_t(a.strides(0)) : row;
}

void set_depth(mav_run* run, const Input& in) {
  if (in.kind == "file") return check_set(mav_set_depth_file(run, std::string(view(in.bytes)).c_str()));
  if (in.kind == "memory") {
    const auto b = view(in.bytes);
    return check_set(mav_set_depth_memory(run, b.data(), b.size(), nullptr));
  }
  const py::array& a = in.array;
  const int bits = a.itemsize() == 2 ? 16 : 8;
  const size_t stride = row_stride(a, 2, size_t(bits / 8));
  check_set(mav_set_depth_samples(run, a.data(), int(a.shape(1)), int(a.shape(0)), stride, bits));
}

void set_pattern(mav_run* run, const Input& in) {
  if (in.kind == "file") return check_set(mav_set_pattern_file(run, std::string(view(in.bytes)).c_str()));
  if (in.kind == "memory") {
    const auto b = view(in.bytes);
    return check_set(mav_set_pattern_memory(run, b.data(), b.size(), nullptr));
  }
  const py::array& a = in.array;
  const size_t stride = row_stride(a, 3, 3);
  check_set(mav_set_pattern_rgb(run, a.data(), int(a.shape(1)), int(a.shape(0)), stride));
}

void set_background(mav_run* run, const Input& in) {
  if (in.kind == "file") return check_set(mav_set_background_file(run, std::string(view(in.bytes)).c_str()));
  const auto b = view(in.bytes);
  check_set(mav_set_background_memory(run, b.data(), b.size(), nullptr));
}

struct RunFree {
  void operator()(mav_run* run) const { mav_run_free(run); }
};

// A run with the program's defaults but for the options named.
mav_run* new_run(const py::dict& options) {
  mav_options o;
  mav_options_init(&o);
  for (const auto& [name, field] : option_fields)
    if (options.contains(name)) o.*field = options[name].cast<int>();
  mav_run* run = mav_run_new(&o);
  if (!run) throw std::bad_alloc();
  return run;
}

// One run. Returns (status, message, picture, palette, stopped, differs): the picture an
// H x W x 3 array of red, green and blue (or H x W indices with keep_indices), None when
// `expect` was given; palette a 256 x 3 array, or None for true colour rows.
py::tuple make(const py::dict& options, const py::object& depth, const py::object& pattern,
               const py::object& background, const py::object& out, bool keep_indices, const py::object& progress,
               bool check_signals, const py::object& expect) {
  std::unique_ptr<mav_run, RunFree> run(new_run(options));
  const Input d = input_of(depth), p = input_of(pattern), b = input_of(background);
  set_depth(run.get(), d);
  if (!p.kind.empty()) set_pattern(run.get(), p);
  if (!b.kind.empty()) set_background(run.get(), b);
  py::bytes out_name;
  if (!out.is_none()) {
    out_name = out.cast<py::bytes>();
    check_set(mav_set_output_file(run.get(), std::string(view(out_name)).c_str()));
  }

  Gather g;
  g.keep_indices = keep_indices;
  g.progress = progress;
  g.check_signals = check_signals;
  py::buffer_info expected;
  if (!expect.is_none()) {
    expected = expect.cast<py::buffer>().request();
    g.expect = static_cast<const uint8_t*>(expected.ptr);
    g.expect_size = size_t(expected.size);
  }
  mav_callbacks cb{};
  cb.user = &g;
  cb.start = on_start;
  cb.progress = on_progress;
  cb.row = on_row;
  mav_set_callbacks(run.get(), &cb);

  mav_status status;
  {
    py::gil_scoped_release release;
    status = mav_make(run.get());
  }
  if (g.error) throw *g.error;
  if (g.out_of_memory) throw std::bad_alloc();

  py::object picture = py::none(), palette = py::none();
  if (status == MAV_OK && !g.expect && g.pixels) {
    const auto h = py::ssize_t(g.row_bytes ? g.pixels->size() / g.row_bytes : 0);
    const auto w = py::ssize_t(g.row_bytes / (keep_indices ? 1 : 3));
    auto* pixels = g.pixels.release();
    py::capsule owner(pixels, [](void* v) { delete static_cast<std::vector<uint8_t>*>(v); });
    if (keep_indices)
      picture = py::array_t<uint8_t>({h, w}, {w, py::ssize_t{1}}, pixels->data(), owner);
    else
      picture =
          py::array_t<uint8_t>({h, w, py::ssize_t{3}}, {3 * w, py::ssize_t{3}, py::ssize_t{1}}, pixels->data(), owner);
    py::array_t<uint8_t> colours({py::ssize_t{256}, py::ssize_t{3}});
    std::memcpy(colours.mutable_data(), g.palette, sizeof g.palette);
    palette = colours;
  }
  return py::make_tuple(int(status), std::string(mav_error_message(run.get())), picture, palette, g.stopped, g.differs);
}

// The depth samples of a depth map ("file" or "memory") as a run with these options would use
// them: (status, message, H x W uint16 array or None).
py::tuple read_depth(const py::dict& options, const py::object& depth) {
  std::unique_ptr<mav_run, RunFree> run(new_run(options));
  const Input in = input_of(depth);
  set_depth(run.get(), in);
  const unsigned short* samples = nullptr;
  int width = 0, height = 0;
  mav_status status;
  {
    py::gil_scoped_release release;
    status = mav_read_depth(run.get(), &samples, &width, &height);
  }
  py::object array = py::none();
  if (status == MAV_OK) {
    const auto w = py::ssize_t(width);
    array = py::array_t<uint16_t>({py::ssize_t(height), w}, {2 * w, py::ssize_t{2}}, samples);  // a copy
  }
  return py::make_tuple(int(status), std::string(mav_error_message(run.get())), array);
}

}  // namespace

PYBIND11_MODULE(_mav, m) {
  m.doc() = "The compiled core of the mav module: libmav runs made from Python values.";
  m.def("version", &mav_version, "The version of libmav.");
  m.def("make", &make, py::arg("options"), py::arg("depth"), py::arg("pattern"), py::arg("background"), py::arg("out"),
        py::arg("keep_indices"), py::arg("progress"), py::arg("check_signals"), py::arg("expect"));
  m.def("read_depth", &read_depth, py::arg("options"), py::arg("depth"));
  m.attr("OK") = int(MAV_OK);
  m.attr("ERROR_OPTIONS") = int(MAV_ERROR_OPTIONS);
  m.attr("ERROR_INPUT") = int(MAV_ERROR_INPUT);
  m.attr("ERROR_FILE") = int(MAV_ERROR_FILE);
  m.attr("ERROR_MEMORY") = int(MAV_ERROR_MEMORY);
  m.attr("ERROR_CANCELLED") = int(MAV_ERROR_CANCELLED);
  m.attr("GIF") = int(MAV_GIF);
  m.attr("PNG") = int(MAV_PNG);
  m.attr("TGA") = int(MAV_TGA);
}
