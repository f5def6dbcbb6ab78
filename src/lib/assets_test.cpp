/*
 * Checks the asset lookup in two ways: against the table compiled into the executable, which must
 * match the built files under webui/dist one for one, and against a small table compressed at run
 * time, where the order of the fallbacks can be seen. The comparison with the disk needs the built
 * interface to be present when the tests run. Extension lookup and the refusal of broken Brotli
 * streams are tested directly.
 */
#include "lib/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace mlq {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line endings as they are, so the result can be compared byte for byte.
Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<unsigned char> compress(std::string_view text) {
  // size goes in as the capacity of out and comes back as the length of the stream, which is why
  // out is cut to it afterwards.
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<unsigned char> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

TEST(EmbeddedAssets, EveryBuiltFileRoundTripsByteForByte) {
  const fs::path dist = fs::path(MLQ_SOURCE_DIR) / "webui" / "dist";
  ASSERT_TRUE(fs::exists(dist / "index.html")) << dist;
  std::set<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = "/" + fs::relative(entry.path(), dist).generic_string();
    on_disk.insert(path);
    auto asset = serve_asset(path);
    ASSERT_TRUE(asset.has_value()) << path;
    // A file absent from the table would still be answered by /index.html, so having a value
    // proves little until the path is compared.
    EXPECT_EQ(asset->path, path);
    EXPECT_EQ(asset->body, read_file(entry.path())) << path;
  }
  std::set<std::string> embedded;
  for (const auto& entry : embedded_assets()) embedded.insert(std::string(entry.name()));
  // The loop over the disk shows that its files are embedded; comparing the sets also catches
  // entries whose file is not in dist.
  EXPECT_EQ(embedded, on_disk);
}

TEST(EmbeddedAssets, BareOriginAndUnknownPathsServeIndexHtml) {
  const auto index = serve_asset("/index.html");
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->mime, "text/html");
  for (const char* path : {"", "/", "/project/abc123", "/no/such/file.js", "index.html"}) {
    auto asset = serve_asset(path);
    ASSERT_TRUE(asset.has_value()) << path;
    EXPECT_EQ(asset->path, "/index.html") << path;
    EXPECT_EQ(asset->body, index->body) << path;
  }
}

TEST(ServeAsset, TriesThePathThenHtmlThenIndexThenTheRootPage) {
  const std::pair<std::string, std::string> files[] = {
      {"/index.html", "root page"},          {"/about.html", "about page"}, {"/docs/index.html", "docs page"},
      {"/assets/app-1234.js", "script"},     {"/logo.png", "png"},          {"/about", "bare about"},
  };
  std::vector<std::vector<unsigned char>> blobs;
  std::vector<EmbeddedFile> table;
  // The table takes raw pointers into files and blobs, so blobs is filled completely before the
  // first pointer is taken and must not grow afterwards.
  for (const auto& [path, text] : files) blobs.push_back(compress(text));
  for (std::size_t i = 0; i < std::size(files); ++i) {
    table.push_back({files[i].first.data(), files[i].first.size(), blobs[i].data(), blobs[i].size()});
  }
  struct Case {
    const char* request;
    const char* served;
    const char* mime;
  };
  const Case cases[] = {
      {"", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"/about", "/about", "application/octet-stream"},  // the exact path wins over path + ".html"
      {"/docs", "/docs/index.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"/assets/app-1234.js", "/assets/app-1234.js", "text/javascript"},
      {"/assets/app-1234.js?v=2", "/assets/app-1234.js", "text/javascript"},
      {"/logo.png", "/logo.png", "image/png"},
      {"/project/42", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    auto asset = serve_asset(table, c.request);
    ASSERT_TRUE(asset.has_value()) << c.request;
    EXPECT_EQ(asset->path, c.served) << c.request;
    EXPECT_EQ(asset->mime, c.mime) << c.request;
  }
  // Relies on /about being the last row of files, as the erase below relies on /index.html being
  // the first.
  table.pop_back();  // without "/about", path + ".html" answers
  EXPECT_EQ(serve_asset(table, "/about")->path, "/about.html");
  table.erase(table.begin());  // no index.html: unknown paths have no answer
  // /docs/index.html is still in the table, but an index page of another directory is no fallback
  // for /nothing.
  EXPECT_FALSE(serve_asset(table, "/nothing").has_value());
}

// The extension is matched without regard to case, as b.JS shows, and the dot of a directory name,
// as in /dir.v/file, does not start one.
TEST(ServeAsset, MimeTypesByExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},      {"/a/b.JS", "text/javascript"}, {"/s.css", "text/css"},
      {"/f.woff2", "font/woff2"},        {"/i.svg", "image/svg+xml"},    {"/w.wasm", "application/wasm"},
      {"/d.json", "application/json"},   {"/x.unknown", "application/octet-stream"},
      {"/noext", "application/octet-stream"}, {"/dir.v/file", "application/octet-stream"},
  };
  for (const auto& [path, mime] : cases) EXPECT_EQ(mime_type(path), mime) << path;
}

TEST(ServeAsset, ACorruptStreamIsNotServed) {
  const unsigned char garbage[] = {0xFF, 0xFF, 0xFF, 0x00, 0x12};
  EXPECT_FALSE(brotli_decompress(garbage).has_value());
  auto good = compress("hello");
  // Without its last byte the stream ends before the decoder has finished; what was decoded up to
  // there must not pass for the whole.
  good.pop_back();
  EXPECT_FALSE(brotli_decompress(good).has_value());  // cut short
}

}  // namespace
}  // namespace mlq
