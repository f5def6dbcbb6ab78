// Every header the product includes comes from the product's own source roots: the helper
// programs under tools/ are never a dependency of the application.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace mlq {
namespace {

namespace fs = std::filesystem;

TEST(ProductIncludes, ResolveInsideTheApplicationsOwnTree) {
  const fs::path root = MLQ_SOURCE_DIR;
  // The include roots of the product's libraries and of the executable.
  const std::vector<fs::path> roots = {root / "src", root / "qalun/src", root / "tovrin/src", root / "models/src", root / "ort/src"};
  const std::regex quoted(R"re(^\s*#\s*include\s+"([^"]+)")re");
  std::size_t checked = 0;
  for (const fs::path& base : roots) {
    ASSERT_TRUE(fs::is_directory(base)) << base;
    for (const auto& entry : fs::recursive_directory_iterator(base)) {
      const auto extension = entry.path().extension();
      if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp" && extension != ".h")) continue;
      std::ifstream in(entry.path());
      for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (!std::regex_search(line, match, quoted)) continue;
        const fs::path header = match[1].str();
        bool found = fs::exists(entry.path().parent_path() / header);
        for (const fs::path& r : roots) found = found || fs::exists(r / header);
        EXPECT_TRUE(found) << entry.path().lexically_relative(root).string() << " includes \"" << header.string()
                           << "\", which is not in the application's own tree";
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 100u);
}

}  // namespace
}  // namespace mlq
