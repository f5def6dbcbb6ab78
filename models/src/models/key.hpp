#pragma once
// The store's key, one for all five models. Its value is a build setting (MLQ_MODEL_KEY) compiled
// into the program; it is never read from a file, a setting or the environment at run time.

#include "models/cipher.hpp"

namespace mlq::models {

const Key& store_key();

}  // namespace mlq::models
