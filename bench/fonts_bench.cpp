// Prints the time to build the system font database from this machine's font folders, and the
// time of the queries that later font commands make.
#include <chrono>
#include <cstdio>

#include "lib/fonts.hpp"

int main() {
  using clock = std::chrono::steady_clock;
  auto t0 = clock::now();
  auto folders = mlq::system_font_folders();
  auto t1 = clock::now();
  mlq::FontDatabase db = mlq::FontDatabase::load(folders);
  auto t2 = clock::now();
  auto families = mlq::sorted_family_names(db);
  auto t3 = clock::now();
  auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
  std::printf("font folders: %zu (%.1f ms)\n", folders.size(), ms(t0, t1));
  std::printf("font database: %zu faces in %.1f ms\n", db.faces().size(), ms(t1, t2));
  std::printf("sorted family list: %zu families in %.2f ms\n", families.size(), ms(t2, t3));
}
