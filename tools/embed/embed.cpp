// Host tool of the build: turns a folder of files into an assembler file that pulls each file
// (Brotli-compressed or as it is) in with .incbin and defines a table of entries
// {path, path size, data, size} named <symbol>_entries, with <symbol>_count.
//
//   mlq_embed --symbol NAME [--prefix P] [--compress brotli|none] --blobs DIR --out FILE.S FOLDER

#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Packs a folder into one assembler source plus a directory of numbered blob files. main collects
// and sorts the files, then reads each one, compresses it if asked, and stores it as a blob. The
// assembler text refers to each blob by its index, and a table at the end ties paths, data and
// sizes together by that same index. Blobs and assembler text are both rewritten only when their
// contents change. Helpers report failure by throwing, and main turns that into a message and exit
// code 1.
std::vector<unsigned char> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<unsigned char> brotli(const std::vector<unsigned char>& data) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  // The library returns 0 when its bound does not fit in size_t; the buffer then gets the input
  // size plus 1024 bytes, and the encoder fails if that is too little.
  if (size == 0) size = data.size() + 1024;
  std::vector<unsigned char> out(size);
  // size goes in as the buffer's capacity and comes back as the compressed length, which the
  // resize below relies on to cut off the unused tail.
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(), data.data(),
                             &size, out.data())) {
    throw std::runtime_error("Brotli compression failed");
  }
  out.resize(size);
  return out;
}

// Writes only when the contents differ, so unchanged blobs keep their times.
void write_if_changed(const fs::path& path, const std::string& contents) {
  // With an error code, exists returns false instead of throwing when the path can't be examined,
  // so the code goes on to the write.
  std::error_code ec;
  if (fs::exists(path, ec)) {
    auto old = read_file(path);
    // Sizes are compared first because this form of std::equal reads as many characters from
    // contents as old holds. The cast matters where char is signed: byte 0xE1 would otherwise
    // compare as -31 against 225.
    if (old.size() == contents.size() && std::equal(old.begin(), old.end(), contents.begin(),
                                                    [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); })) {
      return;
    }
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  // A failed open also leaves the stream in a failed state, so it is reported here too.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Puts a backslash before quotes and backslashes, so the assembler reads the path back unchanged:
// a"b becomes "a\"b".
std::string quoted_for_assembler(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Exit code 2 marks a bad command line, as opposed to 1 for a failure during the work.
int usage() {
  std::cerr << "usage: mlq_embed --symbol NAME [--prefix P] [--compress brotli|none] --blobs DIR --out FILE.S FOLDER\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string symbol, prefix, compress = "none", blobs, out, folder;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the word after the option and advances the loop's own i, so that word is not parsed
    // again as an argument. Returns false when the option is the last word.
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    bool ok = true;
    // A word that matches no option becomes the folder; once the folder is set, another such word
    // is an error.
    if (arg == "--symbol") ok = value(symbol);
    else if (arg == "--prefix") ok = value(prefix);
    else if (arg == "--compress") ok = value(compress);
    else if (arg == "--blobs") ok = value(blobs);
    else if (arg == "--out") ok = value(out);
    else if (folder.empty()) folder = arg;
    else ok = false;
    if (!ok) return usage();
  }
  // The prefix may stay empty, and compress has a default; everything else must be given.
  if (symbol.empty() || blobs.empty() || out.empty() || folder.empty() || (compress != "brotli" && compress != "none")) {
    return usage();
  }
  try {
    if (!fs::is_directory(folder)) throw std::runtime_error("not a folder: " + folder);
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    // Directory iteration order is unspecified, and the index in this list names both blobs and
    // labels. Sorting keeps the output the same from run to run. Adding a file early in the order
    // shifts the numbers of those after it, so their blobs are rewritten.
    std::sort(files.begin(), files.end());
    fs::create_directories(blobs);

    std::ostringstream s;
    s << "\t.section .rodata." << symbol << ",\"a\"\n";
    std::vector<std::string> names;
    for (std::size_t i = 0; i < files.size(); ++i) {
      const auto data = read_file(files[i]);
      const auto stored = compress == "brotli" ? brotli(data) : data;
      // An absolute path lets .incbin find the blob whatever directory the assembler runs in.
      const fs::path blob = fs::absolute(fs::path(blobs) / (std::to_string(i) + ".bin"));
      write_if_changed(blob, std::string(stored.begin(), stored.end()));
      // The prefix is joined with no separator added, and generic_string uses forward slashes.
      // Prefix "/" with assets/app.js in the folder gives "/assets/app.js".
      names.push_back(prefix + fs::relative(files[i], folder).generic_string());
      // The _end label directly follows the data, so the table can have the assembler compute the
      // stored size by subtraction.
      s << "\t.balign 16\n" << symbol << "_blob_" << i << ":\n\t.incbin " << quoted_for_assembler(blob.string()) << "\n"
        << symbol << "_blob_" << i << "_end:\n";
      s << symbol << "_path_" << i << ":\n";
      // Writing the path as numbers avoids any string escaping: "a" becomes .byte 97. The unsigned
      // type keeps non-ASCII bytes in 128 to 255 rather than negative.
      for (unsigned char c : names.back()) s << "\t.byte " << static_cast<unsigned>(c) << "\n";
      s << "\t.byte 0\n";
    }
    // The table holds addresses, which the loader may have to relocate in position-independent
    // output, so it goes in a section that is writable until relocation is done.
    s << "\t.section .data.rel.ro." << symbol << ",\"aw\"\n\t.balign 8\n";
    s << "\t.globl " << symbol << "_entries\n\t.type " << symbol << "_entries, @object\n" << symbol << "_entries:\n";
    // Each entry is four 8-byte values, 32 bytes in all, and code reading the table must declare
    // the same order and widths. The path size includes the prefix but not the terminating zero;
    // the data size is that of the stored blob, after any compression.
    for (std::size_t i = 0; i < files.size(); ++i) {
      s << "\t.quad " << symbol << "_path_" << i << "\n\t.quad " << names[i].size() << "\n\t.quad " << symbol << "_blob_"
        << i << "\n\t.quad " << symbol << "_blob_" << i << "_end - " << symbol << "_blob_" << i << "\n";
    }
    s << "\t.quad 0\n";  // keeps the symbol's object non-empty when the folder is
    // The count is the number of files, so the extra zero word before it is never counted as an
    // entry.
    s << "\t.globl " << symbol << "_count\n\t.type " << symbol << "_count, @object\n" << symbol << "_count:\n\t.quad "
      << files.size() << "\n";
    // Declares that this object needs no executable stack; without the note, the GNU linker may
    // mark the whole program's stack executable.
    s << "\t.section .note.GNU-stack,\"\",@progbits\n";
    write_if_changed(out, s.str());
    // The build tracks the .S file: touch it even when unchanged so the rule counts as done.
    fs::last_write_time(out, fs::file_time_type::clock::now());
  } catch (const std::exception& e) {
    // Filesystem errors derive from std::exception as well, so failures in walking the folder or
    // creating the blob directory also end here.
    std::cerr << "mlq_embed: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
