// Stand-alone driver for fuzz targets when the build is not a libFuzzer
// build (g++): feeds LLVMFuzzerTestOneInput the seed files given on the
// command line, then random and mutated inputs for a fixed number of rounds,
// so every CTest run exercises the parser briefly and reproducibly.
//
// Usage: fuzz_target [-runs=N] [-seed=S] [-max_len=L] [seed files...]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  long runs = 20000;
  unsigned long seed = 1;
  size_t max_len = 4096;
  std::vector<std::vector<uint8_t>> corpus;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("-runs=", 0) == 0) {
      runs = std::strtol(a.c_str() + 6, nullptr, 10);
    } else if (a.rfind("-seed=", 0) == 0) {
      seed = std::strtoul(a.c_str() + 6, nullptr, 10);
    } else if (a.rfind("-max_len=", 0) == 0) {
      max_len = std::strtoul(a.c_str() + 9, nullptr, 10);
    } else if (!a.empty() && a[0] != '-') {
      std::ifstream in(a, std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "fuzz driver: cannot read seed %s\n", a.c_str());
        return 1;
      }
      corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  for (const auto& c : corpus) LLVMFuzzerTestOneInput(c.data(), c.size());

  std::mt19937_64 rng(seed);
  std::vector<uint8_t> buf;
  for (long r = 0; r < runs; ++r) {
    if (!corpus.empty() && (r % 4) != 0) {
      buf = corpus[rng() % corpus.size()];
      const int edits = 1 + static_cast<int>(rng() % 8);
      for (int e = 0; e < edits; ++e) {
        switch (rng() % 4) {
          case 0:  // flip a byte
            if (!buf.empty()) buf[rng() % buf.size()] = static_cast<uint8_t>(rng());
            break;
          case 1:  // truncate
            if (!buf.empty()) buf.resize(rng() % buf.size());
            break;
          case 2:  // insert random bytes
            if (buf.size() < max_len) {
              const size_t at = buf.empty() ? 0 : rng() % buf.size();
              buf.insert(buf.begin() + static_cast<long>(at), 1 + rng() % 16, static_cast<uint8_t>(rng()));
            }
            break;
          default:  // duplicate a slice
            if (buf.size() > 2 && buf.size() < max_len) {
              const size_t from = rng() % buf.size();
              const size_t len = 1 + rng() % (buf.size() - from);
              std::vector<uint8_t> slice(buf.begin() + static_cast<long>(from),
                                         buf.begin() + static_cast<long>(from + len));
              buf.insert(buf.begin() + static_cast<long>(rng() % buf.size()), slice.begin(), slice.end());
            }
        }
      }
      if (buf.size() > max_len) buf.resize(max_len);
    } else {
      buf.resize(rng() % (max_len + 1));
      for (auto& b : buf) b = static_cast<uint8_t>(rng());
    }
    LLVMFuzzerTestOneInput(buf.data(), buf.size());
  }
  std::printf("fuzz driver: %ld runs, %zu seeds, no failure\n", runs, corpus.size());
  return 0;
}
