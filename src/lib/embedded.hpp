#pragma once
// A table of files compiled into the executable: each entry a path (relative to the folder it
// was made from, with "/" separators) and the stored bytes. The build's embedding step
// (mlq_embed_folder) emits each table as assembler with .incbin, in this entry layout;
// `MLQ_EMBEDDED_TABLE(name)` declares one.

#include <cstdint>
#include <span>
#include <string_view>

namespace mlq {

struct EmbeddedFile {
  const char* path;
  std::uint64_t path_size;
  const unsigned char* data;
  std::uint64_t size;

  std::string_view name() const { return {path, static_cast<std::size_t>(path_size)}; }
  std::span<const unsigned char> bytes() const { return {data, static_cast<std::size_t>(size)}; }
};

}  // namespace mlq

// Declares the table `name` and gives `name_files()` as a span over it.
#define MLQ_EMBEDDED_TABLE(name)                                                       \
  extern "C" const ::mlq::EmbeddedFile name##_entries[];                               \
  extern "C" const std::uint64_t name##_count;                                         \
  inline std::span<const ::mlq::EmbeddedFile> name##_files() {                         \
    return {name##_entries, static_cast<std::size_t>(name##_count)};                   \
  }
