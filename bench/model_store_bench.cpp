// Time and peak memory of opening a stored model: a 100 MiB incompressible model is packed in
// process, then opened once through a descriptor exactly as the embedded models are. Also times
// every real model this build carries.
//
// Targets: the 100 MiB open within 1 s on one core; the open's peak memory above what the
// process held before close to stored + plain size (the deciphered copy plus the output).

#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "models/key.hpp"
#include "models/pack.hpp"
#include "models/store.hpp"

namespace {

using mlq::models::ModelDescriptor;

constexpr std::size_t kPlainSize = 100u * 1024 * 1024;

std::vector<std::uint8_t>& stored_slot() {
  static std::vector<std::uint8_t> slot;
  return slot;
}
std::span<const std::uint8_t> slot_bytes() { return stored_slot(); }

std::vector<std::uint8_t> incompressible(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  for (std::size_t i = 0; i < n; i += 8) {
    state += 0x9E3779B97F4A7C15ULL;  // splitmix64
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    for (std::size_t k = 0; k < 8 && i + k < n; ++k) out[i + k] = static_cast<std::uint8_t>(z >> (8 * k));
  }
  return out;
}

// Resident set figures of this process from /proc, in bytes; 0 when unavailable.
std::size_t status_field(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string key;
  while (in >> key) {
    if (key == field) {
      std::size_t kib = 0;
      in >> kib;
      return kib * 1024;
    }
    std::getline(in, key);
  }
  return 0;
}

bool reset_peak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.close();
  return static_cast<bool>(out);
}

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double mib(std::size_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// Packs `plain` (built by `make`), drops it, opens the stored string once and prints the figures.
template <class Make>
bool measure(const char* what, Make make) {
  const mlq::models::Nonce nonce{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2};
  const ModelDescriptor model{&slot_bytes, nonce, "bench.bin", "benchmark model"};

  std::size_t plain_size = 0;
  {
    const std::vector<std::uint8_t> plain = make();
    plain_size = plain.size();
    const auto t0 = std::chrono::steady_clock::now();
    stored_slot() = mlq::models::pack_model(plain, mlq::models::store_key(), nonce);
    const double pack_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%s\n  pack   %.1f MiB plain -> %.1f MiB stored in %.3f s (build step, level 9)\n", what,
                mib(plain_size), mib(stored_slot().size()), pack_s);
  }
  const std::size_t stored_size = stored_slot().size();

  const bool peak_reset = reset_peak();
  const std::size_t before = status_field("VmRSS:");
  const auto t0 = std::chrono::steady_clock::now();
  const double c0 = cpu_seconds();
  std::vector<std::uint8_t> opened = mlq::models::open_model(model);
  const double cpu_s = cpu_seconds() - c0;
  const double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const std::size_t peak = status_field("VmHWM:");

  const bool same = opened == make();
  std::printf("  open   %.1f MiB stored -> %.1f MiB plain: %.3f s wall, %.3f s cpu (target <= 1 s)%s\n",
              mib(stored_size), mib(opened.size()), wall_s, cpu_s, same ? "" : "  WRONG BYTES");
  if (peak_reset && peak > before) {
    std::printf("  memory %.1f MiB above the %.1f MiB held before; stored + plain = %.1f MiB (ratio %.3f)\n",
                mib(peak - before), mib(before), mib(stored_size + plain_size),
                static_cast<double>(peak - before) / static_cast<double>(stored_size + plain_size));
  } else {
    std::printf("  memory peak %.1f MiB (peak could not be reset; includes packing)\n", mib(peak));
  }
  opened = {};
  stored_slot() = {};
  stored_slot().shrink_to_fit();
  return same;
}

}  // namespace

int main() {
  bool ok = measure("100 MiB incompressible model", [] { return incompressible(kPlainSize); });
  // Bytes of 64 values: about 4:3, like the float weights of a network.
  ok = measure("100 MiB model compressing about 4:3",
               [] {
                 auto bytes = incompressible(kPlainSize);
                 for (auto& b : bytes) b &= 0x3f;
                 return bytes;
               }) && ok;

  const ModelDescriptor* real[] = {&mlq::models::SEGMENTER_MODEL, &mlq::models::TOKENIZER_FSA, &mlq::models::LEXICON,
                                   &mlq::models::ACOUSTIC_MODEL, &mlq::models::SEPARATION_MODEL};
  for (const ModelDescriptor* m : real) {
    if (!mlq::models::model_present(*m)) {
      std::printf("model  %-20s not in this build\n", std::string(m->file).c_str());
      continue;
    }
    const auto r0 = std::chrono::steady_clock::now();
    const std::size_t size = mlq::models::open_model(*m).size();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - r0).count();
    std::printf("model  %-20s %.1f MiB stored -> %.1f MiB plain in %.3f s\n", std::string(m->file).c_str(),
                mib(m->stored_bytes().size()), mib(size), s);
  }
  return ok ? 0 : 1;
}
