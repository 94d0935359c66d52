// MD5 (RFC 1321) of every byte written, without keeping the data. The
// verifier feeds a source file into one instance and the same file read back
// from the disc into another and compares the two digest texts.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "engine/data/stream.h"

namespace norvane {

class TMD5Stream : public TStream {
 public:
  TMD5Stream() { Reset(); }

  // Read back is impossible: always 0.
  int64_t Read(void* buffer, int64_t count) override;
  // Hashes count bytes; returns count.
  int64_t Write(const void* buffer, int64_t count) override;
  // Position is the number of bytes hashed so far; seeking does not move it.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

  virtual void AddByte(uint8_t value);
  // Pads, stores the digest (A, B, C, D little-endian) and resets.
  virtual void Finish(uint8_t (&result)[16]);
  // Finish, as 32 upper-case hexadecimal digits, first byte first.
  virtual std::string DigestText();
  virtual void Reset();
  // Compresses the filled Buffer into the chaining state and empties it.
  virtual void Transform();

  uint64_t BlocksHashed() const { return BlocksHashed_; }
  uint32_t BufCount() const { return BufCount_; }

 private:
  void Compress(const uint8_t* block, uint64_t blocks);

  uint64_t BlocksHashed_ = 0;
  // Byte n of the pending block is bits 8*(n%4) of word n/4.
  std::array<uint32_t, 16> Buffer_{};
  uint32_t BufCount_ = 0;
  uint32_t A_ = 0, B_ = 0, C_ = 0, D_ = 0;
};

}  // namespace norvane
