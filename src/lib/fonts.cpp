/*
 * Finds the installed fonts, describes their faces and answers the three font commands from that
 * table. Fontconfig supplies the folders and FreeType reads the faces; the first font job builds
 * the database in the Engine's cell and later jobs share it. A face's id is its position in the
 * database, so an id from font_faces_job fits font_data_job as long as both use the same one. The
 * database keeps paths and descriptions, not font data: font_file_of reads the file anew for each
 * request.
 */
#include "lib/fonts.hpp"

#include <fcntl.h>
#include <locale.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TABLES_H

#include "lib/engine.hpp"
#include "lib/jobs.hpp"
#include "text/khnormal.hpp"

namespace mlq {
namespace {

// `lib` is null when FreeType cannot start, so callers must check it. The library must outlive its
// faces; declaring it before them gives that order.
struct FtLibrary {
  FT_Library lib = nullptr;
  FtLibrary() {
    if (FT_Init_FreeType(&lib) != 0) lib = nullptr;
  }
  ~FtLibrary() {
    if (lib) FT_Done_FreeType(lib);
  }
  FtLibrary(const FtLibrary&) = delete;
  FtLibrary& operator=(const FtLibrary&) = delete;
};

// `face` is null when the file or index cannot be opened, and the destructor then does nothing.
struct FtFace {
  FT_Face face = nullptr;
  FtFace(FT_Library lib, const char* path, FT_Long index) {
    if (FT_New_Face(lib, path, index, &face) != 0) face = nullptr;
  }
  ~FtFace() {
    if (face) FT_Done_Face(face);
  }
  FtFace(const FtFace&) = delete;
  FtFace& operator=(const FtFace&) = delete;
};

// A name-table string as UTF-8: UTF-16BE for the Unicode and Windows platforms, the ASCII range
// of Mac Roman otherwise.
std::string name_to_utf8(const FT_SfntName& name) {
  std::u32string out;
  if (name.platform_id == TT_PLATFORM_MICROSOFT || name.platform_id == TT_PLATFORM_APPLE_UNICODE) {
    // The string has a length and no terminator. An odd last byte is ignored, since it cannot form
    // a UTF-16 unit.
    for (FT_UInt i = 0; i + 1 < name.string_len; i += 2) {
      char32_t u = (char32_t(name.string[i]) << 8) | name.string[i + 1];
      if (u >= 0xD800 && u < 0xDC00 && i + 3 < name.string_len) {
        char32_t lo = (char32_t(name.string[i + 2]) << 8) | name.string[i + 3];
        if (lo >= 0xDC00 && lo < 0xE000) {
          // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
          // extra step of 2 skips the low half, which the loop would otherwise read as a character
          // of its own.
          u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
          i += 2;
        }
      }
      out += u;
    }
  } else {
    for (FT_UInt i = 0; i < name.string_len; ++i) {
      unsigned char c = name.string[i];
      out += c < 0x80 ? char32_t(c) : U'\uFFFD';
    }
  }
  return text::to_utf8(out);
}

// Family names: the typographic family names when the font has them, else the family names;
// US English first, then the other languages in table order, each distinct name once.
std::vector<std::string> read_families(FT_Face face) {
  std::vector<std::string> names;
  if (FT_IS_SFNT(face)) {
    for (FT_UShort wanted : {FT_UShort(TT_NAME_ID_TYPOGRAPHIC_FAMILY), FT_UShort(TT_NAME_ID_FONT_FAMILY)}) {
      std::vector<std::string> english, others;
      FT_UInt count = FT_Get_Sfnt_Name_Count(face);
      for (FT_UInt i = 0; i < count; ++i) {
        FT_SfntName name;
        if (FT_Get_Sfnt_Name(face, i, &name) != 0 || name.name_id != wanted) continue;
        std::string text = name_to_utf8(name);
        if (text.empty()) continue;
        bool is_english = (name.platform_id == TT_PLATFORM_MICROSOFT && name.language_id == TT_MS_LANGID_ENGLISH_UNITED_STATES) ||
                          (name.platform_id == TT_PLATFORM_MACINTOSH && name.language_id == TT_MAC_LANGID_ENGLISH);
        (is_english ? english : others).push_back(std::move(text));
      }
      // The order matters to callers: family_names shows only the first name, while
      // faces_of_family accepts any of them.
      for (auto* group : {&english, &others})
        for (auto& n : *group)
          if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
      if (!names.empty()) return names;
    }
  }
  // Reached by fonts without SFNT tables and by those whose name table gave nothing usable. The
  // result can still be empty.
  if (face->family_name != nullptr && face->family_name[0] != '\0') names.emplace_back(face->family_name);
  return names;
}

FontFaceInfo describe(FT_Face face, const std::filesystem::path& path, std::uint32_t index) {
  FontFaceInfo info;
  info.families = read_families(face);
  info.source = path;
  info.index = index;
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  // FreeType marks a missing OS/2 table with version 0xFFFF, so a non-null pointer is not enough.
  if (os2 != nullptr && os2->version != 0xFFFF) {
    if (os2->usWeightClass != 0) info.weight = os2->usWeightClass;
    // Bit 9 means oblique and bit 0 italic. A face may set both, so oblique is tested first.
    if (os2->fsSelection & (1u << 9)) info.style = FontStyle::Oblique;
    else if (os2->fsSelection & 1u) info.style = FontStyle::Italic;
  } else if (face->style_flags & FT_STYLE_FLAG_BOLD) {
    info.weight = 700;
  }
  if (info.style == FontStyle::Upright && (face->style_flags & FT_STYLE_FLAG_ITALIC)) info.style = FontStyle::Italic;
  return info;
}

bool is_font_file(const std::filesystem::path& p) {
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return ext == ".ttf" || ext == ".otf" || ext == ".ttc" || ext == ".otc";
}

// Made once and kept for the life of the process, so that case mapping does not depend on the
// user's locale. It is null where C.UTF-8 does not exist, and lowercase() then maps ASCII letters
// only.
locale_t utf8_locale() {
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

std::string lowercase(std::string_view s) {
  locale_t loc = utf8_locale();
  std::u32string lowered;
  for (char32_t c : text::to_chars(s)) {
    char32_t lower = c;
    if (loc != static_cast<locale_t>(0)) lower = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
    else if (c < 0x80) lower = static_cast<char32_t>(std::tolower(static_cast<int>(c)));
    lowered += lower;
  }
  return text::to_utf8(lowered);
}

}  // namespace

FontDatabase FontDatabase::load(const std::vector<std::filesystem::path>& folders) {
  std::vector<FontFaceInfo> faces;
  FtLibrary ft;
  if (ft.lib == nullptr) return FontDatabase();
  std::set<std::filesystem::path> seen;  // a file reached through two folders is read once
  for (const auto& folder : folders) {
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    // An unreadable or missing folder sets `ec` and ends its own walk; files found before that are
    // kept and the next folder still runs.
    for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      if (it->is_regular_file(type_ec) && is_font_file(it->path())) files.push_back(it->path());
    }
    // Directory order is unspecified. Sorting makes the ids come out the same for the same folders
    // and files.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      std::error_code canon_ec;
      std::filesystem::path real = std::filesystem::canonical(file, canon_ec);
      // The key is the resolved path, so a link to a file already read is skipped. If resolving
      // fails, the path as found serves as the key.
      if (!seen.insert(canon_ec ? file : real).second) continue;
      // Index -1 asks FreeType only to recognise the file and count its faces; a collection has
      // several.
      FtFace probe(ft.lib, file.c_str(), -1);
      if (probe.face == nullptr) continue;
      const FT_Long count = probe.face->num_faces;
      for (FT_Long i = 0; i < count; ++i) {
        FtFace face(ft.lib, file.c_str(), i);
        if (face.face == nullptr) continue;
        faces.push_back(describe(face.face, file, static_cast<std::uint32_t>(i)));
      }
    }
  }
  return FontDatabase(std::move(faces));
}

std::vector<std::filesystem::path> system_font_folders() {
  std::vector<std::filesystem::path> system, user;
  if (FcConfig* config = FcInitLoadConfig()) {
    const char* home = std::getenv("HOME");
    // The closing slash keeps "/home/u" from also matching "/home/u2". Without an absolute HOME
    // the prefix is empty and every folder counts as a system one.
    const std::string home_prefix = home != nullptr && home[0] == '/' ? std::string(home) + "/" : std::string();
    std::set<std::filesystem::path> seen;
    if (FcStrList* dirs = FcConfigGetFontDirs(config)) {
      while (FcChar8* dir = FcStrListNext(dirs)) {
        std::error_code ec;
        std::filesystem::path p = std::filesystem::canonical(reinterpret_cast<const char*>(dir), ec);
        if (ec || !seen.insert(p).second) continue;
        bool mine = !home_prefix.empty() && p.string().rfind(home_prefix, 0) == 0;
        (mine ? user : system).push_back(p);
      }
      FcStrListDone(dirs);
    }
    FcConfigDestroy(config);
  }
  std::sort(system.begin(), system.end());
  std::sort(user.begin(), user.end());
  // System folders come first, then the user's, each group sorted. load() numbers faces in this
  // order, so changing it changes the ids.
  system.insert(system.end(), user.begin(), user.end());
  return system;
}

std::vector<std::string> family_names(const FontDatabase& db) {
  std::vector<std::string> names;
  for (const auto& face : db.faces()) {
    if (face.families.empty()) continue;
    const std::string& name = face.families.front();
    if (!name.empty() && name.front() == '.') continue;
    names.push_back(name);
  }
  return names;
}

bool lowercase_less(std::string_view a, std::string_view b) { return lowercase(a) < lowercase(b); }

std::vector<std::string> sorted_family_names(const FontDatabase& db) {
  std::vector<std::pair<std::string, std::string>> keyed;  // lower-case form, name
  // The key is finished before the pair's constructor moves the name, so both halves are intact.
  for (auto& name : family_names(db)) keyed.emplace_back(lowercase(name), std::move(name));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<std::string> out;
  for (auto& [key, name] : keyed)
    if (out.empty() || out.back() != name) out.push_back(std::move(name));
  return out;
}

std::vector<SystemFontFace> faces_of_family(const FontDatabase& db, std::string_view family) {
  std::vector<SystemFontFace> out;
  const auto& faces = db.faces();
  for (std::size_t id = 0; id < faces.size(); ++id) {
    const auto& f = faces[id];
    // The family must match exactly, including case, but may be any of the face's names, so a
    // localised name works too.
    if (std::find(f.families.begin(), f.families.end(), family) == f.families.end()) continue;
    out.push_back({id, f.weight, f.style != FontStyle::Upright});
  }
  return out;
}

JobResult<Bytes> font_file_of(const FontDatabase& db, std::uint64_t id) {
  // The range check comes first, on the full 64-bit id, before it is narrowed to an index.
  if (id >= db.faces().size()) return JobError("unknown font");
  const auto& path = db.faces()[static_cast<std::size_t>(id)].source;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return JobError("cannot read font");
  struct stat st {};
  // Checks the open descriptor and not the path, so the file tested is the file read. Folders and
  // devices are refused.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return JobError("cannot read font");
  }
  Bytes out;
  const auto size = static_cast<std::size_t>(st.st_size);
  // mmap rejects a length of zero, so an empty file skips it and gives empty bytes.
  if (size > 0) {
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) {
      ::close(fd);
      return JobError("cannot read font");
    }
    const auto* bytes = static_cast<const std::uint8_t*>(map);
    // Copied out because the mapping ends below and the result must outlive it.
    out.assign(bytes, bytes + size);
    ::munmap(map, size);
  }
  ::close(fd);
  return out;
}

namespace {

// The database of the Engine's fonts cell, built by the first font job; later jobs wait for that
// build and then only read.
const FontDatabase& engine_fonts(Engine& engine) {
  // The cell keeps the database, so the reference stays good while the Engine lives. Fonts
  // installed after the first build do not appear.
  return *engine.fonts.get_or_init([] { return std::make_shared<const FontDatabase>(FontDatabase::load(system_font_folders())); });
}

}  // namespace

JobResult<Json> system_fonts_job(AppHandle app) {
  Json out = Json::array();
  for (auto& name : sorted_family_names(engine_fonts(app->engine()))) out.push_back(std::move(name));
  return out;
}

// An unknown family gives an empty array, not an error. `italic` is also true for oblique faces.
JobResult<Json> font_faces_job(AppHandle app, std::string family) {
  Json out = Json::array();
  for (const auto& face : faces_of_family(engine_fonts(app->engine()), family))
    out.push_back(Json{{"id", face.id}, {"weight", face.weight}, {"italic", face.italic}});
  return out;
}

JobResult<Bytes> font_data_job(AppHandle app, std::uint64_t id) { return font_file_of(engine_fonts(app->engine()), id); }

}  // namespace mlq
