// Fills the data engine's tree from a folder and lays it out: prints the
// entries, the time of Prepare and of the fill, and the heap bytes the tree
// holds per entry.
//   norvane_prepare_bench FOLDER
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/data/data_burner.h"
#include "platform/short_name.h"
#include "platform/text.h"

namespace {

namespace fs = std::filesystem;
using norvane::data::VAZERidovaDav;

void Fill(VAZERidovaDav& burner, const fs::path& folder, const std::u16string& dest) {
  norvane::platform::TShortNameGenerator names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    const std::u16string wide = norvane::platform::ToUtf16(name);
    if (entry.is_directory()) {
      burner.CreateDir(dest, wide, names.Generate(name, norvane::platform::TShortNameKind::snkDirectory));
      Fill(burner, entry.path(), dest + wide + u"\\");
    } else {
      (void)burner.InsertFile(dest, entry.path().string(),
                              names.Generate(name, norvane::platform::TShortNameKind::snkFile), wide);
    }
  }
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: norvane_prepare_bench FOLDER\n");
    return 2;
  }
  VAZERidovaDav burner;
  burner.SetRockRidge(true);  // as norvane-cli builds images
  burner.ClearAll();
  const size_t before = mallinfo2().uordblks;
  auto t0 = std::chrono::steady_clock::now();
  // The folder itself is an entry, as when norvane-cli adds it.
  const fs::path top = fs::absolute(argv[1]).lexically_normal();
  const std::u16string name = norvane::platform::ToUtf16(top.filename().string());
  burner.CreateDir(u"\\", name, "TOP");
  Fill(burner, top, u"\\" + name + u"\\");
  const double fill = Seconds(t0);
  const size_t filled = mallinfo2().uordblks;
  t0 = std::chrono::steady_clock::now();
  const uint32_t used = burner.Prepare();
  const double prepare = Seconds(t0);
  const uint32_t entries = burner.FileCount();
  std::printf("entries %u\nfill_seconds %.3f\nprepare_seconds %.3f\nimage_sectors %u (used %u)\n", entries,
              fill, prepare, burner.ImageBlocks(), used);
  std::printf("tree_bytes_per_entry %.0f\n", entries ? static_cast<double>(filled - before) / entries : 0.0);
  return 0;
}
