// Build-time packer: turns one model file into its stored string for the executable.
//   mlq_pack_model <model file name> <input path> <output path>
// The model file name (e.g. "acoustic.onnx") picks the model's nonce; the key is the store key
// this tool was built with.

#include <exception>
#include <iostream>
#include <string_view>

#include "models/catalog.hpp"
#include "models/pack.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: mlq_pack_model <model file name> <input> <output>\n";
    return 2;
  }
  const auto id = mlq::models::model_by_file(argv[1]);
  if (!id) {
    std::cerr << "mlq_pack_model: " << argv[1] << " is not one of the stored models\n";
    return 2;
  }
  try {
    mlq::models::pack_model_file(*id, argv[2], argv[3]);
  } catch (const std::exception& e) {
    std::cerr << "mlq_pack_model: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
