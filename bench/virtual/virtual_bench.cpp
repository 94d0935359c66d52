// Throughput of the virtual recorder through each transport, each beside a
// peer measured in the same run:
//   commands/s of TEST UNIT READY and INQUIRY, against a bare ioctl() system
//     call (the floor cost of any kernel transport);
//   unthrottled WRITE(10) MB/s of 64 KiB writes, against pwrite() of the same
//     buffers into an anonymous memory file (where the disc image ends up).
// Usage: virtual_bench direct | aspi LIBRARY | sgio NODE   (sgio under LD_PRELOAD of the shim)
#include <dlfcn.h>
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/aspi_interface.h"
#include "virtual/recorder.h"

using namespace norvane;
using namespace norvane::virt;

namespace {

using TSend = std::function<bool(const uint8_t* cdb, unsigned len, int dir, uint8_t* data, uint32_t n)>;

double Seconds(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Median of five runs.
double Median(const std::function<double()>& f) {
  std::vector<double> v;
  for (int i = 0; i < 5; ++i) v.push_back(f());
  std::sort(v.begin(), v.end());
  return v[2];
}

double PeerIoctlRate() {
  const int fd = ::open("/dev/null", O_RDONLY);
  const int n = 200000;
  const double s = Seconds([&] {
    int v;
    // The raw system call, so that a preloaded shim does not stand in the way.
    for (int i = 0; i < n; ++i) (void)!::syscall(SYS_ioctl, fd, SG_GET_VERSION_NUM, &v);
  });
  ::close(fd);
  return n / s;
}

double PeerPwriteRate(uint64_t bytes) {
  const int fd = ::memfd_create("peer", 0);
  std::vector<uint8_t> buf(65536, 0x5A);
  const double s = Seconds([&] {
    for (uint64_t off = 0; off < bytes; off += buf.size())
      (void)!::pwrite(fd, buf.data(), buf.size(), static_cast<off_t>(off));
  });
  ::close(fd);
  return bytes / s / 1e6;
}

void Measure(const char* transport, const TSend& send) {
  const uint8_t tur[6] = {0x00, 0, 0, 0, 0, 0};
  const uint8_t inq[6] = {0x12, 0, 0, 0, 36, 0};
  uint8_t reply[36];
  for (int i = 0; i < 4; ++i) send(tur, 6, 0, nullptr, 0);  // attentions out of the way
  const int n = 100000;
  const double turRate = Median([&] {
    return n / Seconds([&] {
             for (int i = 0; i < n; ++i) send(tur, 6, 0, nullptr, 0);
           });
  });
  const double inqRate = Median([&] {
    return n / Seconds([&] {
             for (int i = 0; i < n; ++i) send(inq, 6, 1, reply, sizeof reply);
           });
  });
  // Three runs of 128 MiB in 64 KiB WRITE(10)s, one after the other on the
  // in-memory BD-R; each peer run writes a fresh memory file the same way.
  const uint64_t bytes = 128ull << 20;
  std::vector<uint8_t> buf(65536, 0x5A);
  uint32_t lba = 0;
  bool ok = true;
  std::vector<double> writeRates, peerRates;
  for (int run = 0; run < 3; ++run) {
    const double s = Seconds([&] {
      for (uint64_t done = 0; done < bytes && ok; done += buf.size(), lba += 32) {
        uint8_t w[10] = {
            0x2A, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba), 0, 0, 32, 0};
        ok = send(w, 10, 2, buf.data(), static_cast<uint32_t>(buf.size()));
      }
      const uint8_t sync[10] = {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0};
      send(sync, 10, 0, nullptr, 0);
    });
    writeRates.push_back(bytes / s / 1e6);
    peerRates.push_back(PeerPwriteRate(bytes));
  }
  std::sort(writeRates.begin(), writeRates.end());
  std::sort(peerRates.begin(), peerRates.end());
  const double peerIoctl = PeerIoctlRate();
  const double peerWrite = peerRates[1];
  const double mbps = writeRates[1];
  std::printf(
      "%-7s TUR %9.0f cmd/s (%.2fx ioctl)  INQUIRY %9.0f cmd/s (%.2fx ioctl)  WRITE %7.0f MB/s (%.2fx "
      "pwrite)%s\n",
      transport, turRate, turRate / peerIoctl, inqRate, inqRate / peerIoctl, mbps, mbps / peerWrite,
      ok ? "" : "  [a WRITE failed]");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "direct";
  if (mode == "direct") {
    TRecorderOptions o;
    o.Unthrottled = true;
    TVirtualRecorder r(o, std::make_shared<TManualClock>());
    std::string error;
    r.Insert(TDiscMedia::CreateInMemory("bd-r-25", error));
    Measure("direct", [&](const uint8_t* cdb, unsigned len, int dir, uint8_t* data, uint32_t n) {
      const auto d = dir == 1 ? TDataDirection::In : dir == 2 ? TDataDirection::Out : TDataDirection::None;
      return r.Execute(cdb, len, d, data, n).Good();
    });
    return 0;
  }
  if (mode == "aspi" && argc > 2) {
    // The library reads NORVANE_VIRTUAL_DISC; the run script sets memory:dvd+r.
    void* lib = ::dlopen(argv[2], RTLD_NOW);
    if (!lib) return std::fprintf(stderr, "%s\n", ::dlerror()), 1;
    auto sendAspi = reinterpret_cast<TSendASPI32Command>(::dlsym(lib, NORVANE_ASPI_SEND_COMMAND));
    Measure("aspi", [&](const uint8_t* cdb, unsigned len, int dir, uint8_t* data, uint32_t n) {
      TCommandBlock b{};
      b.Command = SC_EXEC_SCSI_CMD;
      b.Flags = dir == 1 ? SRB_DIR_IN : dir == 2 ? SRB_DIR_OUT : 0;
      b.DataBuffer = data;
      b.DataLength = n;
      b.SenseLength = 24;
      b.CDBLength = static_cast<uint8_t>(len);
      std::memcpy(b.CDB, cdb, len);
      return sendAspi(&b) == SS_COMP;
    });
    return 0;
  }
  if (mode == "sgio" && argc > 2) {
    const int fd = ::open(argv[2], O_RDWR | O_NONBLOCK);
    if (fd < 0) return std::perror(argv[2]), 1;
    Measure("sg_io", [&](const uint8_t* cdb, unsigned len, int dir, uint8_t* data, uint32_t n) {
      sg_io_hdr_t h{};
      uint8_t sense[32];
      h.interface_id = 'S';
      h.cmd_len = static_cast<unsigned char>(len);
      h.cmdp = const_cast<uint8_t*>(cdb);
      h.dxfer_direction = dir == 1 ? SG_DXFER_FROM_DEV : dir == 2 ? SG_DXFER_TO_DEV : SG_DXFER_NONE;
      h.dxferp = data;
      h.dxfer_len = n;
      h.sbp = sense;
      h.mx_sb_len = sizeof sense;
      h.timeout = 30000;
      return ::ioctl(fd, SG_IO, &h) == 0 && h.status == 0;
    });
    ::close(fd);
    return 0;
  }
  std::fprintf(stderr, "usage: %s direct | aspi LIBRARY | sgio NODE\n", argv[0]);
  return 2;
}
