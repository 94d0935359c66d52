/*
 * Computes an MD5 digest incrementally. Write hands whole 64-byte blocks straight to Compress and
 * sends any partial head or tail through AddByte, which packs bytes into the 16-word Buffer_ and
 * calls Transform once it is full. Compress folds blocks into the A_ to D_ chaining words and
 * counts them in BlocksHashed_; together with BufCount_, that count gives the stream position and
 * the bit length Finish appends. Finish pads, emits the digest and calls Reset, so the same
 * instance can then hash another input.
 */
#include "engine/data/md5_stream.h"

#include <bit>
#include <cstring>

namespace norvane {

namespace {

// Compress copies raw block bytes into words with memcpy, and Transform copies Buffer_'s words
// back out as bytes; both match MD5's little-endian word order only on a little-endian host.
static_assert(std::endian::native == std::endian::little,
              "the word buffer holds block bytes in little-endian order");

// MD5's four round functions, written with fewer operations; F equals (x & y) | (~x & z) and G
// equals (x & z) | (y & ~z).
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return y ^ (z & (x ^ y)); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// One MD5 step: adds the round function, a message word and the step constant to a, rotates left
// by s, then adds b; callers shift the roles of a, b, c and d each step.
#define NV_MD5_STEP(f, a, b, c, d, x, t, s) \
  a += f(b, c, d) + (x) + (t);              \
  a = std::rotl(a, s) + b;

}  // namespace

// Whole 64-byte blocks straight from the caller's memory: this is where
// nearly all of a verify's hashing time goes.
void TMD5Stream::Compress(const uint8_t* block, uint64_t blocks) {
  uint32_t a = A_, b = B_, c = C_, d = D_;
  for (; blocks > 0; --blocks, block += 64) {
    uint32_t x[16];
    std::memcpy(x, block, 64);
    // Saved so this block's result can be added back onto the chaining state after the 64 steps,
    // as MD5 requires.
    const uint32_t aa = a, bb = b, cc = c, dd = d;

    NV_MD5_STEP(F, a, b, c, d, x[0], 0xd76aa478, 7)
    NV_MD5_STEP(F, d, a, b, c, x[1], 0xe8c7b756, 12)
    NV_MD5_STEP(F, c, d, a, b, x[2], 0x242070db, 17)
    NV_MD5_STEP(F, b, c, d, a, x[3], 0xc1bdceee, 22)
    NV_MD5_STEP(F, a, b, c, d, x[4], 0xf57c0faf, 7)
    NV_MD5_STEP(F, d, a, b, c, x[5], 0x4787c62a, 12)
    NV_MD5_STEP(F, c, d, a, b, x[6], 0xa8304613, 17)
    NV_MD5_STEP(F, b, c, d, a, x[7], 0xfd469501, 22)
    NV_MD5_STEP(F, a, b, c, d, x[8], 0x698098d8, 7)
    NV_MD5_STEP(F, d, a, b, c, x[9], 0x8b44f7af, 12)
    NV_MD5_STEP(F, c, d, a, b, x[10], 0xffff5bb1, 17)
    NV_MD5_STEP(F, b, c, d, a, x[11], 0x895cd7be, 22)
    NV_MD5_STEP(F, a, b, c, d, x[12], 0x6b901122, 7)
    NV_MD5_STEP(F, d, a, b, c, x[13], 0xfd987193, 12)
    NV_MD5_STEP(F, c, d, a, b, x[14], 0xa679438e, 17)
    NV_MD5_STEP(F, b, c, d, a, x[15], 0x49b40821, 22)

    NV_MD5_STEP(G, a, b, c, d, x[1], 0xf61e2562, 5)
    NV_MD5_STEP(G, d, a, b, c, x[6], 0xc040b340, 9)
    NV_MD5_STEP(G, c, d, a, b, x[11], 0x265e5a51, 14)
    NV_MD5_STEP(G, b, c, d, a, x[0], 0xe9b6c7aa, 20)
    NV_MD5_STEP(G, a, b, c, d, x[5], 0xd62f105d, 5)
    NV_MD5_STEP(G, d, a, b, c, x[10], 0x02441453, 9)
    NV_MD5_STEP(G, c, d, a, b, x[15], 0xd8a1e681, 14)
    NV_MD5_STEP(G, b, c, d, a, x[4], 0xe7d3fbc8, 20)
    NV_MD5_STEP(G, a, b, c, d, x[9], 0x21e1cde6, 5)
    NV_MD5_STEP(G, d, a, b, c, x[14], 0xc33707d6, 9)
    NV_MD5_STEP(G, c, d, a, b, x[3], 0xf4d50d87, 14)
    NV_MD5_STEP(G, b, c, d, a, x[8], 0x455a14ed, 20)
    NV_MD5_STEP(G, a, b, c, d, x[13], 0xa9e3e905, 5)
    NV_MD5_STEP(G, d, a, b, c, x[2], 0xfcefa3f8, 9)
    NV_MD5_STEP(G, c, d, a, b, x[7], 0x676f02d9, 14)
    NV_MD5_STEP(G, b, c, d, a, x[12], 0x8d2a4c8a, 20)

    NV_MD5_STEP(H, a, b, c, d, x[5], 0xfffa3942, 4)
    NV_MD5_STEP(H, d, a, b, c, x[8], 0x8771f681, 11)
    NV_MD5_STEP(H, c, d, a, b, x[11], 0x6d9d6122, 16)
    NV_MD5_STEP(H, b, c, d, a, x[14], 0xfde5380c, 23)
    NV_MD5_STEP(H, a, b, c, d, x[1], 0xa4beea44, 4)
    NV_MD5_STEP(H, d, a, b, c, x[4], 0x4bdecfa9, 11)
    NV_MD5_STEP(H, c, d, a, b, x[7], 0xf6bb4b60, 16)
    NV_MD5_STEP(H, b, c, d, a, x[10], 0xbebfbc70, 23)
    NV_MD5_STEP(H, a, b, c, d, x[13], 0x289b7ec6, 4)
    NV_MD5_STEP(H, d, a, b, c, x[0], 0xeaa127fa, 11)
    NV_MD5_STEP(H, c, d, a, b, x[3], 0xd4ef3085, 16)
    NV_MD5_STEP(H, b, c, d, a, x[6], 0x04881d05, 23)
    NV_MD5_STEP(H, a, b, c, d, x[9], 0xd9d4d039, 4)
    NV_MD5_STEP(H, d, a, b, c, x[12], 0xe6db99e5, 11)
    NV_MD5_STEP(H, c, d, a, b, x[15], 0x1fa27cf8, 16)
    NV_MD5_STEP(H, b, c, d, a, x[2], 0xc4ac5665, 23)

    NV_MD5_STEP(I, a, b, c, d, x[0], 0xf4292244, 6)
    NV_MD5_STEP(I, d, a, b, c, x[7], 0x432aff97, 10)
    NV_MD5_STEP(I, c, d, a, b, x[14], 0xab9423a7, 15)
    NV_MD5_STEP(I, b, c, d, a, x[5], 0xfc93a039, 21)
    NV_MD5_STEP(I, a, b, c, d, x[12], 0x655b59c3, 6)
    NV_MD5_STEP(I, d, a, b, c, x[3], 0x8f0ccc92, 10)
    NV_MD5_STEP(I, c, d, a, b, x[10], 0xffeff47d, 15)
    NV_MD5_STEP(I, b, c, d, a, x[1], 0x85845dd1, 21)
    NV_MD5_STEP(I, a, b, c, d, x[8], 0x6fa87e4f, 6)
    NV_MD5_STEP(I, d, a, b, c, x[15], 0xfe2ce6e0, 10)
    NV_MD5_STEP(I, c, d, a, b, x[6], 0xa3014314, 15)
    NV_MD5_STEP(I, b, c, d, a, x[13], 0x4e0811a1, 21)
    NV_MD5_STEP(I, a, b, c, d, x[4], 0xf7537e82, 6)
    NV_MD5_STEP(I, d, a, b, c, x[11], 0xbd3af235, 10)
    NV_MD5_STEP(I, c, d, a, b, x[2], 0x2ad7d2bb, 15)
    NV_MD5_STEP(I, b, c, d, a, x[9], 0xeb86d391, 21)

    a += aa;
    b += bb;
    c += cc;
    d += dd;
    // Blocks coming through Transform are counted here too, so Seek and Finish see every byte
    // already compressed.
    ++BlocksHashed_;
  }
  A_ = a;
  B_ = b;
  C_ = c;
  D_ = d;
}

#undef NV_MD5_STEP

int64_t TMD5Stream::Read(void*, int64_t) { return 0; }

int64_t TMD5Stream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  auto* p = static_cast<const uint8_t*>(buffer);
  uint64_t left = static_cast<uint64_t>(count);
  // Top up a partly filled block byte by byte first, so block boundaries stay
  // where a byte-at-a-time writer would have put them.
  while (BufCount_ != 0 && left > 0) {
    AddByte(*p++);
    --left;
  }
  // Example: with BufCount_ at 10, a 150-byte write spends 54 bytes filling the pending block
  // (Transform fires at 64 and empties it), compresses one more block here and leaves 32 bytes in
  // Buffer_.
  const uint64_t whole = left / 64;
  if (whole > 0) {
    Compress(p, whole);
    p += whole * 64;
    left -= whole * 64;
  }
  while (left > 0) {
    AddByte(*p++);
    --left;
  }
  return count;
}

int64_t TMD5Stream::Seek(int64_t, TSeekOrigin) {
  return static_cast<int64_t>(BlocksHashed_ * 64 + BufCount_);
}

void TMD5Stream::AddByte(uint8_t value) {
  // Bytes are ORed into place, so Buffer_ must be zero beyond BufCount_; Transform and Reset both
  // clear it.
  Buffer_[BufCount_ / 4] |= static_cast<uint32_t>(value) << (8 * (BufCount_ % 4));
  if (++BufCount_ == 64) Transform();
}

void TMD5Stream::Transform() {
  uint8_t block[64];
  std::memcpy(block, Buffer_.data(), 64);
  Compress(block, 1);
  Buffer_.fill(0);
  BufCount_ = 0;
}

void TMD5Stream::Finish(uint8_t (&result)[16]) {
  // Taken before padding because the padding bytes also pass through AddByte. Example: 3 bytes
  // give 24 bits. With 56 to 63 bytes pending, the zeros run past 64, Transform fires, and the
  // padding ends in a second block.
  const uint64_t bits = BlocksHashed_ * 512 + static_cast<uint64_t>(BufCount_) * 8;
  AddByte(0x80);
  while (BufCount_ != 56) AddByte(0);
  for (int i = 0; i < 8; ++i) AddByte(static_cast<uint8_t>(bits >> (8 * i)));
  const uint32_t words[4] = {A_, B_, C_, D_};
  for (int w = 0; w < 4; ++w)
    for (int i = 0; i < 4; ++i) result[w * 4 + i] = static_cast<uint8_t>(words[w] >> (8 * i));
  // Since the state is reset, a second Finish with no new data gives the digest of empty input,
  // not the same digest again.
  Reset();
}

std::string TMD5Stream::DigestText() {
  static const char kHex[] = "0123456789ABCDEF";
  uint8_t digest[16];
  Finish(digest);
  std::string text(32, '0');
  for (int i = 0; i < 16; ++i) {
    // High nibble first, so digest byte 0 becomes text[0] and text[1].
    text[2 * i] = kHex[digest[i] >> 4];
    text[2 * i + 1] = kHex[digest[i] & 15];
  }
  return text;
}

void TMD5Stream::Reset() {
  BlocksHashed_ = 0;
  BufCount_ = 0;
  Buffer_.fill(0);
  // MD5's standard initial chaining values; the first block's Compress starts from these.
  A_ = 0x67452301;
  B_ = 0xEFCDAB89;
  C_ = 0x98BADCFE;
  D_ = 0x10325476;
}

}  // namespace norvane
