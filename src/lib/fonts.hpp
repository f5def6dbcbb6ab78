#pragma once
// The system font database behind system_fonts, font_faces and font_data: every face of every
// font file in the system's font folders, read once and never changed afterwards.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/job.hpp"

namespace mlq {

enum class FontStyle { Upright, Italic, Oblique };

struct FontFaceInfo {
  std::vector<std::string> families;  // as read from the font; the first is the primary name
  std::uint16_t weight = 400;
  FontStyle style = FontStyle::Upright;
  std::filesystem::path source;  // the font file
  std::uint32_t index = 0;       // the face's place in that file
};

struct SystemFontFace {
  std::uint64_t id = 0;
  std::uint16_t weight = 400;
  bool italic = false;
};

class FontDatabase {
 public:
  FontDatabase() = default;
  explicit FontDatabase(std::vector<FontFaceInfo> faces) : faces_(std::move(faces)) {}

  // Loads every face of every readable font file in `folders`, folder by folder and, within a
  // folder, file by file in name order. Files that do not parse are skipped.
  static FontDatabase load(const std::vector<std::filesystem::path>& folders);

  const std::vector<FontFaceInfo>& faces() const { return faces_; }

 private:
  std::vector<FontFaceInfo> faces_;
};

// The font folders fontconfig is configured with, the system's first and then the user's, each
// group in path order, without repeats.
std::vector<std::filesystem::path> system_font_folders();

// Primary family names in database order, names beginning with "." left out.
std::vector<std::string> family_names(const FontDatabase& db);
// Whether a sorts before b by their Unicode lower-case forms (UTF-8 bytes, shorter first).
bool lowercase_less(std::string_view a, std::string_view b);
// The sorted family list that system_fonts answers.
std::vector<std::string> sorted_family_names(const FontDatabase& db);
// Every face that has `family` among its names, byte for byte.
std::vector<SystemFontFace> faces_of_family(const FontDatabase& db, std::string_view family);
// The whole font file of face `id`: "unknown font" or "cannot read font" on failure.
JobResult<Bytes> font_file_of(const FontDatabase& db, std::uint64_t id);

}  // namespace mlq
