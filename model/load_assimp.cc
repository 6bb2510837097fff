// 3-D model files through Assimp: the file (or its bytes) read with no post-processing, every
// node's meshes taken with the node's transforms (composed here in double, in a fixed order),
// polygons split into fans, points and lines left out.
#include <assimp/scene.h>

#include <assimp/Importer.hpp>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "model/model.h"

namespace mav {

namespace {

// A 4 x 4 transform, rows of four.
struct Transform {
  double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

Transform times(const Transform& a, const aiMatrix4x4& b) {
  const float* q = &b.a1;  // row-major: a1 a2 a3 a4 b1 ...
  Transform t;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += a.m[4 * i + k] * double(q[4 * k + j]);
      t.m[4 * i + j] = s;
    }
  return t;
}

// Triangles of a mesh: a face of n >= 3 corners makes n - 2.
uint64_t mesh_triangles(const aiMesh& mesh) {
  uint64_t n = 0;
  for (unsigned f = 0; f < mesh.mNumFaces; ++f)
    if (mesh.mFaces[f].mNumIndices >= 3) n += mesh.mFaces[f].mNumIndices - 2;
  return n;
}

// Triangles of the node and its children, and the vertices they bring; the walk stops at a
// depth no model needs, so that a looped or hostile scene cannot recurse without end.
void count_node(const aiScene& s, const aiNode& node, int level, uint64_t& triangles, uint64_t& vertices) {
  if (level > 256) return;
  for (unsigned i = 0; i < node.mNumMeshes; ++i) {
    if (node.mMeshes[i] >= s.mNumMeshes || !s.mMeshes[node.mMeshes[i]]) continue;
    const aiMesh& mesh = *s.mMeshes[node.mMeshes[i]];
    triangles += mesh_triangles(mesh);
    vertices += mesh.mNumVertices;
  }
  for (unsigned i = 0; i < node.mNumChildren; ++i)
    if (node.mChildren[i]) count_node(s, *node.mChildren[i], level + 1, triangles, vertices);
}

void take_node(const aiScene& s, const aiNode& node, const Transform& parent, int level, Mesh& out) {
  if (level > 256) return;
  const Transform t = times(parent, node.mTransformation);
  for (unsigned i = 0; i < node.mNumMeshes; ++i) {
    if (node.mMeshes[i] >= s.mNumMeshes || !s.mMeshes[node.mMeshes[i]]) continue;
    const aiMesh& mesh = *s.mMeshes[node.mMeshes[i]];
    if (!mesh.mVertices || mesh.mNumVertices == 0) continue;
    const auto first = static_cast<uint32_t>(out.vertex_count());
    for (unsigned v = 0; v < mesh.mNumVertices; ++v) {
      const aiVector3D& p = mesh.mVertices[v];
      const double x = p.x, y = p.y, z = p.z;
      for (int r = 0; r < 3; ++r)
        out.xyz.push_back(
            static_cast<float>(t.m[4 * r] * x + t.m[4 * r + 1] * y + t.m[4 * r + 2] * z + t.m[4 * r + 3]));
    }
    for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
      const aiFace& face = mesh.mFaces[f];
      if (face.mNumIndices < 3 || !face.mIndices) continue;
      for (unsigned k = 2; k < face.mNumIndices; ++k) {
        const unsigned corner[3] = {face.mIndices[0], face.mIndices[k - 1], face.mIndices[k]};
        for (unsigned c : corner)
          // A corner beyond the mesh's vertices makes a triangle the rasteriser skips.
          out.triangles.push_back(c < mesh.mNumVertices ? first + c : UINT32_MAX);
      }
    }
  }
  for (unsigned i = 0; i < node.mNumChildren; ++i)
    if (node.mChildren[i]) take_node(s, *node.mChildren[i], t, level + 1, out);
}

// A file that is a binary STL by its size: its bytes.
bool stl_by_size(const char* path, std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  uint8_t head[84];
  const size_t n = std::fread(head, 1, sizeof head, f);
  bool stl = false;
  if (std::fseek(f, 0, SEEK_END) == 0) {
    const long end = std::ftell(f);
    stl = end > 0 && binary_stl_size(head, n, uint64_t(end)) && std::fseek(f, 0, SEEK_SET) == 0;
    if (stl) {
      bytes.resize(size_t(end));
      stl = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    }
  }
  std::fclose(f);
  return stl;
}

// A binary STL's bytes (a binary STL by their size): 80 bytes of header, the triangle count,
// then 50 bytes a triangle (the normal and three corners as little-endian floats, two bytes of
// attributes). Read here rather than by Assimp, which knows one only by its name and reads
// its count in the machine's own byte order.
ModelLoad read_binary_stl(const uint8_t* b, size_t n, Mesh& mesh) {
  const uint64_t count = (n - 84) / 50;
  if (count > max_model_triangles || 3 * count >= UINT32_MAX) return ModelLoad::too_large;
  if (count == 0) return ModelLoad::empty;
  mesh.xyz.resize(9 * count);
  mesh.triangles.resize(3 * count);
  for (uint64_t t = 0; t < count; ++t) {
    const uint8_t* r = b + 84 + 50 * t + 12;  // past the normal
    for (size_t k = 0; k < 9; ++k) {
      const uint8_t* q = r + 4 * k;
      const uint32_t u = uint32_t{q[0]} | uint32_t{q[1]} << 8 | uint32_t{q[2]} << 16 | uint32_t{q[3]} << 24;
      std::memcpy(&mesh.xyz[9 * t + k], &u, 4);
    }
    for (size_t k = 0; k < 3; ++k) mesh.triangles[3 * t + k] = static_cast<uint32_t>(3 * t + k);
  }
  return ModelLoad::ok;
}

}  // namespace

bool model_input_built() { return true; }

ModelLoad load_model(const char* path, const void* data, size_t size, Mesh& mesh, std::string& error) {
  mesh = Mesh{};
  // A binary STL is told by its size, in memory or in a file.
  if (data && binary_stl_size(static_cast<const uint8_t*>(data), size, size))
    return read_binary_stl(static_cast<const uint8_t*>(data), size, mesh);
  std::vector<uint8_t> bytes;
  if (!data && path && stl_by_size(path, bytes)) return read_binary_stl(bytes.data(), bytes.size(), mesh);
  Assimp::Importer importer;
  const aiScene* scene = data ? importer.ReadFileFromMemory(data, size, 0, "") : importer.ReadFile(path ? path : "", 0);
  if (!scene) {
    error = importer.GetErrorString();
    // Assimp found no reader that takes the file: it is not a model.
    if (error.rfind("No suitable reader found", 0) == 0 || error.empty()) return ModelLoad::not_model;
    return ModelLoad::failed;
  }
  if (!scene->mRootNode) return ModelLoad::empty;
  uint64_t triangles = 0, vertices = 0;
  count_node(*scene, *scene->mRootNode, 0, triangles, vertices);
  if (triangles > max_model_triangles || vertices >= UINT32_MAX) return ModelLoad::too_large;
  if (triangles == 0) return ModelLoad::empty;
  mesh.xyz.reserve(3 * vertices);
  mesh.triangles.reserve(3 * triangles);
  take_node(*scene, *scene->mRootNode, Transform{}, 0, mesh);
  return ModelLoad::ok;
}

}  // namespace mav
