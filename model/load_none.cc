// A build without Assimp: no model is read; the depth map reader tells a model by its first
// bytes alone, to say that model input is left out.
#include "model/model.h"

namespace mav {

bool model_input_built() { return false; }

ModelLoad load_model(const char*, const void*, size_t, Mesh& mesh, std::string& error) {
  mesh = Mesh{};
  error.clear();
  return ModelLoad::not_built;
}

}  // namespace mav
