// The messages of a model that cannot be read, and the first bytes of the common 3-D model formats, for a build that
// cannot read them: binary STL by its size, ASCII STL, PLY, OBJ, glTF (JSON and binary), 3MF (a ZIP archive holding a
// 3D/ model part) and COLLADA.
#include <string_view>

#include "model/model.h"

namespace mav {

namespace {

bool starts(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The first word of the first line that is not a comment or empty, as OBJ files begin.
bool obj_start(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
    if (i < s.size() && s[i] == '#') {
      while (i < s.size() && s[i] != '\n') ++i;
      continue;
    }
    break;
  }
  const std::string_view rest = s.substr(i);
  for (std::string_view w : {"v ", "vn ", "vt ", "f ", "o ", "g ", "mtllib ", "usemtl "})
    if (starts(rest, w)) return true;
  return false;
}

}  // namespace

std::string load_problem(ModelLoad got, const char* name, const std::string& why) {
  switch (got) {
    case ModelLoad::failed:
      return std::string("Error reading model file ") + name + ": " + why + "\n";
    case ModelLoad::empty:
      return std::string("Model file ") + name + " has no triangles\n";
    case ModelLoad::too_large:
      return std::string("Model file ") + name + " has more than 2 GB of triangles\n";
    default:
      return "";
  }
}

bool binary_stl_size(const uint8_t* head, size_t n, uint64_t total) {
  if (n < 84 || total == UINT64_MAX) return false;
  const uint32_t count =
      uint32_t{head[80]} | uint32_t{head[81]} << 8 | uint32_t{head[82]} << 16 | uint32_t{head[83]} << 24;
  return total == 84 + 50 * uint64_t{count};
}

bool looks_like_model(const uint8_t* head, size_t n, uint64_t total) {
  const std::string_view s(reinterpret_cast<const char*>(head), n);
  if (binary_stl_size(head, n, total)) return true;
  if (starts(s, "solid") || starts(s, "ply\n") || starts(s, "ply\r") || starts(s, "glTF")) return true;
  if (starts(s, "PK\x03\x04") && s.find("3D/") != std::string_view::npos) return true;
  if (s.find("<COLLADA") != std::string_view::npos) return true;
  if (starts(s, "{") && s.find("\"asset\"") != std::string_view::npos) return true;
  return obj_start(s);
}

}  // namespace mav
