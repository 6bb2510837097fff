// 3-D models as depth maps: a triangle mesh in model units, the view it is seen from, the
// camera that view and the picture's size make (fitted to the model), and the depth-only
// rasteriser that draws the mesh into 16-bit samples, larger nearer, the background 0.
// The same mesh and view give the same bits on every machine: the transform is plain double
// arithmetic (no fused multiply-add, no library trigonometry), the coverage integer, and the
// depth plane correctly rounded double operations on integers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "include/mav.h"

namespace mav {

// A mesh: vertices as x, y, z (the model's node transforms applied), triangles as three
// vertex indices each.
struct Mesh {
  std::vector<float> xyz;
  std::vector<uint32_t> triangles;
  size_t vertex_count() const { return xyz.size() / 3; }
  size_t triangle_count() const { return triangles.size() / 3; }
};

// The most triangles a model may have: 2 GB of them, at 36 bytes (three corners of three
// floats) each.
inline constexpr uint64_t max_model_triangles = (uint64_t{1} << 31) / 36;

// How the model is seen and drawn (the program's --size, --view, --fit, --perspective and
// --depth-range).
struct ModelView {
  int width = 1024, height = 768;        // the depth map's size in pixels
  double yaw = 0, pitch = 0, roll = 0;   // degrees: the camera turned right about the model's +Y
                                         // axis, raised above it, and the picture turned
                                         // counter-clockwise; 0, 0, 0 looks along -Z with +Y up
  double fit = 90;                       // percent of the picture the model's box fills, centred
  double fov = 0;                        // perspective's vertical field of view in degrees; 0 orthographic
  bool range = false;                    // near and far are given; else the model's own extent
  double near_depth = 0, far_depth = 0;  // along the line of sight toward the viewer, in model units
};

// The view that the library's model options ask for.
ModelView model_view(const mav_model_options& o);
// The view's problem with its values, or "" when it has none.
std::string view_problem(const ModelView& v);

// Sine and cosine of an angle in degrees, the same bits on every machine; exact at multiples
// of 90 degrees.
void sin_cos_degrees(double degrees, double* s, double* c);

// The camera: a rotation into view coordinates (x right, y up, z toward the viewer), the
// projection onto the picture and the mapping of depth onto samples.
struct Camera {
  int width = 0, height = 0;
  double rot[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // rows: right, up, toward the viewer
  bool perspective = false;
  double scale = 1;                 // orthographic: pixels a model unit; perspective: the focal length in pixels
  double cx = 0, cy = 0;            // orthographic: the picture point of view x = 0, y = 0
  double ax = 0, ay = 0;            // perspective: the view point on the picture's centre line
  double eye = 0;                   // perspective: the camera's view z
  double depth_a = 0, depth_b = 0;  // sample = depth_a * d + depth_b, d = view z (orthographic)
                                    // or 1 / distance (perspective)
};

// The camera for `v` fitted to the mesh seen at each of `yaws` (degrees added to the view's
// yaw; empty: the view alone): the box holding the model in every one of those views fills
// v.fit percent of the picture. A mesh with no vertex gets the unit box.
Camera fit_camera(const Mesh& m, const ModelView& v, const std::vector<double>& yaws);
// The same camera turned `extra_yaw` degrees further about the model's vertical axis.
Camera turned_camera(const Camera& c, const ModelView& v, double extra_yaw);

// What a drawing did.
struct RenderCount {
  uint64_t drawn = 0, skipped = 0;  // triangles drawn; degenerate ones (no area, or not finite) skipped
};

// Draws the mesh into depth (camera width * height samples, rows from the top), which it
// clears first: every pixel whose centre a triangle covers gets the nearest triangle's sample
// there (an edge through a centre takes it when it is a top or a left edge), every other 0.
RenderCount render_mesh(const Mesh& m, const Camera& c, uint16_t* depth);

// What reading a model gave.
enum class ModelLoad { ok, not_model, failed, empty, too_large, not_built };

// Reads a model file (or, with data, the file's bytes in memory) into mesh through Assimp:
// every mesh of every node with the node's transforms, faces of more than three corners as
// fans, points and lines left out. `error` gets Assimp's words when it fails.
ModelLoad load_model(const char* path, const void* data, size_t size, Mesh& mesh, std::string& error);
// The message of a load that gave no mesh (failed, empty, too large), naming the file; ""
// for the others.
std::string load_problem(ModelLoad got, const char* name, const std::string& why);
// True when this program reads 3-D models.
bool model_input_built();
// True when a file of `total` bytes whose first `n` bytes are `head` is a binary STL by its
// size: 84 bytes and 50 for each triangle its header counts.
bool binary_stl_size(const uint8_t* head, size_t n, uint64_t total);
// True when the first bytes (`n` of them, of a file of `total` bytes) look like a 3-D model of
// a common format (STL, OBJ, PLY, glTF, 3MF, COLLADA), for telling that a model cannot be read
// when model input is not built in.
bool looks_like_model(const uint8_t* head, size_t n, uint64_t total);

// The samples as a 16-bit grey PNG file; false when it cannot be written.
bool write_depth_png(const char* path, const uint16_t* depth, int width, int height);

}  // namespace mav
