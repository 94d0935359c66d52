// Hashes one file with TMD5Stream in 64 KiB writes, as the verifier does,
// and prints the digest like `openssl md5 -r`.
#include <cstdio>
#include <vector>

#include "engine/data/md5_stream.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: norvane_md5_bench FILE\n");
    return 2;
  }
  FILE* f = std::fopen(argv[1], "rb");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  std::vector<unsigned char> buf(65536);
  norvane::TMD5Stream md5;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) md5.Write(buf.data(), static_cast<int64_t>(n));
  std::fclose(f);
  std::printf("%s *%s\n", md5.DigestText().c_str(), argv[1]);
  return 0;
}
