#include "engine/data/md5_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace norvane {
namespace {

std::string Digest(const std::string& text) {
  TMD5Stream md5;
  EXPECT_EQ(md5.Write(text.data(), static_cast<int64_t>(text.size())), static_cast<int64_t>(text.size()));
  return md5.DigestText();
}

TEST(DataMd5Stream, Rfc1321TestSuite) {
  struct Case {
    const char* input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  for (const auto& c : cases) EXPECT_EQ(Digest(c.input), c.digest) << '"' << c.input << '"';
}

// Random chunkings, the byte-at-a-time path and one-shot writes must agree,
// and openssl (an implementation we did not write) must agree with them.
TEST(DataMd5Stream, ChunkingDoesNotChangeTheDigest) {
  std::mt19937 rng(20261212);
  for (size_t size : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 127u, 128u, 1000u, 65536u, 300001u}) {
    std::vector<uint8_t> data(size);
    for (auto& b : data) b = static_cast<uint8_t>(rng());

    TMD5Stream whole;
    whole.Write(data.data(), static_cast<int64_t>(data.size()));
    const std::string expected = whole.DigestText();

    TMD5Stream bytes;
    for (uint8_t b : data) bytes.AddByte(b);
    EXPECT_EQ(bytes.DigestText(), expected) << size;

    for (int round = 0; round < 4; ++round) {
      TMD5Stream chunked;
      size_t at = 0;
      while (at < data.size()) {
        const size_t n = std::min<size_t>(data.size() - at, 1 + rng() % 200);
        EXPECT_EQ(chunked.Write(data.data() + at, static_cast<int64_t>(n)), static_cast<int64_t>(n));
        at += n;
      }
      EXPECT_EQ(chunked.DigestText(), expected) << size << " round " << round;
    }

    char path[] = "/tmp/norvane_md5_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE* f = fdopen(fd, "wb");
    if (!data.empty()) std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    const std::string cmd = std::string("openssl md5 -r ") + path + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[128] = {};
    const bool got = std::fgets(line, sizeof line, p) != nullptr;
    pclose(p);
    std::remove(path);
    if (!got) GTEST_SKIP() << "openssl is not installed";
    std::string theirs(line, 32);
    for (auto& ch : theirs) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(theirs, expected) << size;
  }
}

class TCountingMD5 : public TMD5Stream {
 public:
  void Transform() override {
    ++transforms;
    TMD5Stream::Transform();
  }
  int transforms = 0;
};

TEST(DataMd5Stream, PaddingNeedsASecondBlockFrom56Bytes) {
  struct Case {
    size_t length;
    int transforms_in_finish;
  };
  for (const Case c : {Case{55, 1}, Case{56, 2}, Case{63, 2}, Case{64, 1}, Case{0, 1}}) {
    TCountingMD5 md5;
    const std::string data(c.length, 'x');
    for (char ch : data) md5.AddByte(static_cast<uint8_t>(ch));
    const int before = md5.transforms;
    uint8_t out[16];
    md5.Finish(out);
    EXPECT_EQ(md5.transforms - before, c.transforms_in_finish) << c.length;
  }
}

TEST(DataMd5Stream, DigestResetsTheStream) {
  TMD5Stream md5;
  md5.Write("abc", 3);
  EXPECT_EQ(md5.DigestText(), "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(md5.DigestText(), "D41D8CD98F00B204E9800998ECF8427E");
  char sink[4];
  EXPECT_EQ(md5.Read(sink, 4), 0);
  EXPECT_EQ(md5.Write("abc", 0), 0);
  EXPECT_EQ(md5.DigestText(), "D41D8CD98F00B204E9800998ECF8427E");
}

}  // namespace
}  // namespace norvane
