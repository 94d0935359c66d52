// The engine's minimal byte-stream interface: something bytes can be written
// to and perhaps read from, such as a hash that never keeps the data.
#pragma once

#include <cstdint>

namespace norvane {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
 public:
  virtual ~TStream() = default;
  // Both return the number of bytes moved.
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
};

}  // namespace norvane
