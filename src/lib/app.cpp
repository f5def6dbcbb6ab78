#include "lib/app.hpp"

#include <cstdio>

namespace mlq {

int run(int, char**) {
  std::fputs("Melodara: the window shell is not built yet\n", stderr);
  return 101;
}

}  // namespace mlq
