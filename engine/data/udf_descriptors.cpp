/*
 * Encodes UDF descriptors byte by byte into buffers the caller supplies. It has little-endian
 * field writers, the descriptor tag with its CRC and checksum, timestamps, and compressed Unicode
 * identifiers. On top of these sit the builders for the recognition sequence, volume descriptor
 * sequence, integrity sequence, anchor, file set, file entry and file identifier. Most builders
 * clear their bytes, fill fields at fixed offsets and call FinishTag last. The tag's CRC covers
 * the body after the tag, and its checksum covers the tag's own location and CRC, so both must see
 * the finished bytes.
 */
#include "engine/data/udf_descriptors.h"

#include <algorithm>
#include <cstring>

namespace norvane::udf {

namespace {

// All multi-byte fields are little-endian, least significant byte first.
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// regid: flags 0, identifier NUL padded to 23 bytes, 8 suffix bytes.
void PutEntity(uint8_t* p, const char* identifier, std::initializer_list<uint8_t> suffix) {
  p[0] = 0;
  std::memcpy(p + 1, identifier, std::min<size_t>(std::strlen(identifier), 23));
  size_t i = 0;
  for (uint8_t b : suffix) p[24 + i++] = b;
}

constexpr const char* kImplementation = "*RezovoVazev VevuzAZU";
void PutImplementation(uint8_t* p) { PutEntity(p, kImplementation, {6}); }

void PutCharSpec(uint8_t* p) {
  p[0] = 0;  // CS0
  // Copies exactly the 23 literal characters, without a terminator.
  std::memcpy(p + 1, "OSTA Compressed Unicode", 23);
}

void PutExtent(uint8_t* p, uint32_t length, uint32_t location) {
  Put32(p, length);
  Put32(p + 4, location);
}

void PutLongAD(uint8_t* p, uint32_t length, uint32_t lbn) {
  Put32(p, length);
  Put32(p + 4, lbn);
  // Every long allocation descriptor names partition 0, the only one in the partition map.
  Put16(p + 8, 0);  // partition reference
}

void PutTime(uint8_t* p, const TUDFTime& t) { std::memcpy(p, t.data(), t.size()); }

void Terminator(uint8_t* dst, uint32_t location) { FinishTag(dst, tagTerminating, location, 496); }

}  // namespace

// Bitwise CRC: initial value 0, each byte shifted in from the top, polynomial 0x1021, no final
// inversion.
uint16_t Crc16(const uint8_t* data, size_t length) {
  uint16_t crc = 0;
  for (size_t i = 0; i < length; ++i) {
    crc ^= static_cast<uint16_t>(data[i]) << 8;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
  }
  return crc;
}

// The checksum at byte 4 is the sum mod 256 of the 16 tag bytes other than itself. It is taken
// after the CRC, length and location are written.
void FinishTag(uint8_t* desc, uint16_t id, uint32_t location, uint16_t crcLength) {
  Put16(desc, id);
  Put16(desc + 2, 2);  // descriptor version
  desc[4] = 0;
  desc[5] = 0;
  Put16(desc + 6, 1);  // serial number
  Put16(desc + 8, Crc16(desc + 16, crcLength));
  Put16(desc + 10, crcLength);
  Put32(desc + 12, location);
  uint8_t sum = 0;
  for (int i = 0; i < 16; ++i)
    if (i != 4) sum = static_cast<uint8_t>(sum + desc[i]);
  desc[4] = sum;
}

TUDFTime MakeUDFTime(std::time_t utc) {
  std::tm tm{};
  gmtime_r(&utc, &tm);
  TUDFTime t{};
  Put16(t.data(), 0x1000);  // type 1, offset 0: the time is UTC
  Put16(t.data() + 2, static_cast<uint16_t>(tm.tm_year + 1900));
  t[4] = static_cast<uint8_t>(tm.tm_mon + 1);
  t[5] = static_cast<uint8_t>(tm.tm_mday);
  t[6] = static_cast<uint8_t>(tm.tm_hour);
  t[7] = static_cast<uint8_t>(tm.tm_min);
  // A leap second (60) is clamped to 59.
  t[8] = static_cast<uint8_t>(std::min(tm.tm_sec, 59));
  return t;
}

TUDFTime MakeUDFLocalTime(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute,
                          uint8_t second, int offsetMinutes) {
  TUDFTime t{};
  // Type 1 in the top four bits, the offset as a 12-bit two's complement.
  const int offset = std::clamp(offsetMinutes, -1440, 1440);
  Put16(t.data(), static_cast<uint16_t>(0x1000 | (static_cast<unsigned>(offset) & 0x0FFF)));
  Put16(t.data() + 2, year);
  t[4] = month;
  t[5] = day;
  t[6] = hour;
  t[7] = minute;
  t[8] = std::min<uint8_t>(second, 59);
  return t;
}

// Compression ID 16, then each UTF-16 unit high byte first; maxChars counts units, so "A" becomes
// {16, 0, 0x41}.
std::vector<uint8_t> CompressName(const std::u16string& name, size_t maxChars) {
  const size_t chars = std::min(name.size(), maxChars);
  std::vector<uint8_t> out;
  out.reserve(1 + 2 * chars);
  out.push_back(16);
  for (size_t i = 0; i < chars; ++i) {
    out.push_back(static_cast<uint8_t>(name[i] >> 8));
    out.push_back(static_cast<uint8_t>(name[i]));
  }
  return out;
}

void WriteDString(uint8_t* dst, size_t fieldLength, const std::vector<uint8_t>& compressed) {
  std::memset(dst, 0, fieldLength);
  // The final byte records how many bytes were used, so at most fieldLength − 1 are copied.
  const size_t n = std::min(compressed.size(), fieldLength - 1);
  std::memcpy(dst, compressed.data(), n);
  dst[fieldLength - 1] = static_cast<uint8_t>(n);
}

std::vector<uint8_t> VolumeIdentifier(const std::u16string& label, size_t fieldLength) {
  // The last byte holds the length and the first the compression ID.
  const size_t room = fieldLength - 2;
  // Labels with every unit below 0x100 use compression ID 8, one byte per character.
  if (std::all_of(label.begin(), label.end(), [](char16_t c) { return c < 0x100; })) {
    std::vector<uint8_t> out{8};
    for (size_t i = 0; i < std::min(label.size(), room); ++i) out.push_back(static_cast<uint8_t>(label[i]));
    return out;
  }
  size_t chars = std::min(label.size(), room / 2);
  // Never leave half a surrogate pair behind.
  if (chars > 0 && chars < label.size() && label[chars - 1] >= 0xD800 && label[chars - 1] <= 0xDBFF) --chars;
  return CompressName(label, chars);
}

// Three consecutive sectors, each with a zero type byte, a 5-byte identifier and version 1.
void BuildVRS(uint8_t* dst) {
  const char* ids[3] = {"BEA01", "NSR02", "TEA01"};
  for (int i = 0; i < 3; ++i) {
    uint8_t* s = dst + i * kSectorSize;
    std::memset(s, 0, kSectorSize);
    std::memcpy(s + 1, ids[i], 5);
    s[6] = 1;
  }
}

// Six descriptors fill consecutive sectors from firstSector, in 16 cleared sectors. The value at
// byte 16 is each one's sequence number, 1 through 5, and its tag location is UDFBase +
// firstSector + its index.
void BuildVDS(uint8_t* dst, const TUDFVolume& v, uint32_t firstSector) {
  std::memset(dst, 0, 16 * kSectorSize);
  const auto name = VolumeIdentifier(v.VolumeName, 32);
  const auto longName = VolumeIdentifier(v.VolumeName, 128);
  const uint32_t base = v.UDFBase + firstSector;

  uint8_t* pvd = dst;
  Put32(pvd + 16, 1);
  Put32(pvd + 20, 0);
  WriteDString(pvd + 24, 32, name);
  Put16(pvd + 56, 1);
  Put16(pvd + 58, 1);
  Put16(pvd + 60, 2);
  Put16(pvd + 62, 3);
  Put32(pvd + 64, 1);
  Put32(pvd + 68, 1);
  WriteDString(pvd + 72, 128, {8, '0', 'C', 'F', 'E', '9', '0', 'C', 'B'});
  PutCharSpec(pvd + 200);
  PutCharSpec(pvd + 264);
  PutTime(pvd + 376, v.Time);
  PutImplementation(pvd + 388);
  FinishTag(pvd, tagPrimaryVolume, base, 496);

  uint8_t* lvd = dst + kSectorSize;
  Put32(lvd + 16, 2);
  PutCharSpec(lvd + 20);
  WriteDString(lvd + 84, 128, longName);
  Put32(lvd + 212, kSectorSize);
  PutEntity(lvd + 216, "*OSTA UDF Compliant", {0x50, 0x01, 0x03});
  PutLongAD(lvd + 248, 4096, v.UDFBase);  // the file set descriptor is partition block UDFBase
  Put32(lvd + 264, 6);
  Put32(lvd + 268, 1);
  PutImplementation(lvd + 272);
  PutExtent(lvd + 432, 8192, v.UDFBase + 64);
  lvd[440] = 1;  // type 1 partition map
  lvd[441] = 6;
  Put16(lvd + 442, 1);
  Put16(lvd + 444, 0);
  // CRC length 430 covers up to byte 446, the end of the 6-byte partition map at 440.
  FinishTag(lvd, tagLogicalVolume, base + 1, 430);

  uint8_t* pd = dst + 2 * kSectorSize;
  Put32(pd + 16, 3);
  Put16(pd + 20, 1);
  Put16(pd + 22, 0);
  PutEntity(pd + 24, "+NSR02", {0x50, 0x01, 0x06});
  Put32(pd + 184, 1);  // read-only
  Put32(pd + 188, kPartitionStart);
  Put32(pd + 192, v.UDFBase + v.PartitionLength);
  PutImplementation(pd + 196);
  FinishTag(pd, tagPartition, base + 2, 496);

  uint8_t* usd = dst + 3 * kSectorSize;
  Put32(usd + 16, 4);
  Put32(usd + 20, 0);
  // No extents are listed, so the CRC covers only the sequence number and the zero count.
  FinishTag(usd, tagUnallocatedSpace, base + 3, 8);

  uint8_t* iuvd = dst + 4 * kSectorSize;
  Put32(iuvd + 16, 5);
  PutEntity(iuvd + 20, "*UDF LV Info", {0x50, 0x01, 0x06});
  PutCharSpec(iuvd + 52);
  WriteDString(iuvd + 116, 128, longName);
  PutImplementation(iuvd + 352);
  FinishTag(iuvd, tagImplementationUse, base + 4, 496);

  Terminator(dst + 5 * kSectorSize, base + 5);
}

void BuildIntegrity(uint8_t* dst, const TUDFVolume& v) {
  std::memset(dst, 0, 4 * kSectorSize);
  uint8_t* lvid = dst;
  PutTime(lvid + 16, v.Time);
  Put32(lvid + 28, 1);  // close
  // Unique IDs start at 16 and one is used per entry after the root, so this lies past every ID
  // assigned.
  Put64(lvid + 40, static_cast<uint64_t>(v.DirCount) + v.FileCount + 16);
  Put32(lvid + 72, 1);
  Put32(lvid + 76, 48);
  Put32(lvid + 80, 0);
  Put32(lvid + 84, v.UDFBase + v.PartitionLength);
  PutImplementation(lvid + 88);
  Put32(lvid + 120, v.FileCount);
  Put32(lvid + 124, v.DirCount);
  Put16(lvid + 128, 0x0150);
  Put16(lvid + 130, 0x0150);
  Put16(lvid + 132, 0x0150);
  // CRC length 120 reaches byte 136, the end of the third revision field at 134.
  FinishTag(lvid, tagIntegrity, v.UDFBase + 64, 120);
  Terminator(dst + kSectorSize, v.UDFBase + 65);
}

void BuildAnchor(uint8_t* dst, uint32_t udfBase, uint32_t sector) {
  std::memset(dst, 0, kSectorSize);
  // The main and reserve sequences sit 32 and 48 sectors after UDFBase, matching MainVDS and
  // ReserveVDS.
  PutExtent(dst + 16, 32768, udfBase + 32);
  PutExtent(dst + 24, 32768, udfBase + 48);
  FinishTag(dst, tagAnchor, udfBase + sector, 496);
}

void BuildFileSet(uint8_t* dst, const TUDFVolume& v) {
  std::memset(dst, 0, 2 * kSectorSize);
  const auto name = VolumeIdentifier(v.VolumeName, 32);
  const auto longName = VolumeIdentifier(v.VolumeName, 128);
  PutTime(dst + 16, v.Time);
  Put16(dst + 28, 3);
  Put16(dst + 30, 3);
  Put32(dst + 32, 1);
  Put32(dst + 36, 1);
  PutCharSpec(dst + 48);
  WriteDString(dst + 112, 128, longName);
  PutCharSpec(dst + 240);
  WriteDString(dst + 304, 32, name);
  // The root directory's file entry, which ICB readers start from.
  PutLongAD(dst + 400, kSectorSize, v.RootEntryLBN);
  PutEntity(dst + 416, "*OSTA UDF Compliant", {0x50, 0x01, 0x00});
  FinishTag(dst, tagFileSet, v.UDFBase, 496);
  Terminator(dst + kSectorSize, v.UDFBase + 1);
}

std::vector<TShortAD> SplitExtents(uint64_t size, uint32_t firstLBN) {
  // The largest whole number of sectors below 2^30 bytes.
  constexpr uint64_t kPiece = (1ull << 30) - kSectorSize;
  std::vector<TShortAD> out;
  if (size == 0) {
    // An empty file still gets one zero-length extent.
    out.push_back({0, 0});
    return out;
  }
  uint64_t lbn = firstLBN;
  while (size > 0) {
    const uint64_t n = std::min(size, kPiece);
    out.push_back({static_cast<uint32_t>(n), static_cast<uint32_t>(lbn)});
    lbn += n / kSectorSize;
    size -= n;
  }
  return out;
}

void BuildFileEntry(uint8_t* dst, uint32_t lbn, const TFileEntryFields& f) {
  std::memset(dst, 0, kSectorSize);
  Put16(dst + 20, 4);  // strategy type
  Put16(dst + 24, 1);  // maximum entries
  // File type 4 marks a directory and 5 a file.
  dst[27] = f.Directory ? 4 : 5;
  Put32(dst + 36, 0xFFFFFFFF);
  Put32(dst + 40, 0xFFFFFFFF);
  Put32(dst + 44, 0x14A5);
  Put16(dst + 48, f.LinkCount);
  Put64(dst + 56, f.InformationLength);
  // Blocks recorded: the information length rounded up to whole sectors.
  Put64(dst + 64, (f.InformationLength + kSectorSize - 1) / kSectorSize);
  PutTime(dst + 72, f.Time);
  PutTime(dst + 84, f.Time);
  PutTime(dst + 96, f.Time);
  Put32(dst + 108, 1);
  PutImplementation(dst + 128);
  Put64(dst + 160, f.UniqueID);
  Put32(dst + 168, 0);
  Put32(dst + 172, kSectorSize - 176);
  // Extents beyond kMaxShortADs are dropped; the descriptor length at 172 claims the rest of the
  // sector after byte 176.
  const size_t count = std::min(f.Extents.size(), kMaxShortADs);
  for (size_t i = 0; i < count; ++i) {
    Put32(dst + 176 + 8 * i, f.Extents[i].Length);
    Put32(dst + 180 + 8 * i, f.Extents[i].Position);
  }
  FinishTag(dst, tagFileEntry, lbn, kSectorSize - 16);
}

std::vector<uint8_t> FileIdentifier(const std::u16string& name) {
  // The 16-bit form is used when it fits in 255 bytes, which holds up to 127 units. Otherwise a
  // name with every unit below 0x100 keeps up to 254 characters at one byte each, and any other
  // name is cut to 127 units.
  if (2 * name.size() + 1 <= 255) return CompressName(name, name.size());
  const bool narrow = std::all_of(name.begin(), name.end(), [](char16_t c) { return c < 0x100; });
  if (narrow) {
    std::vector<uint8_t> out{8};
    for (size_t i = 0; i < std::min<size_t>(name.size(), 254); ++i)
      out.push_back(static_cast<uint8_t>(name[i]));
    return out;
  }
  return CompressName(name, 127);
}

uint32_t FIDSize(const std::u16string& name) {
  const size_t l = name.empty() ? 0 : FileIdentifier(name).size();
  // 38 fixed bytes plus the identifier, rounded up to a multiple of 4: "a" gives 38 + 3 = 41, so
  // 44 bytes; the parent's empty name gives 40.
  return static_cast<uint32_t>((38 + l + 3) & ~size_t{3});
}

void BuildFID(uint8_t* dst, uint32_t tagLocation, const TFIDFields& f) {
  const std::u16string name = f.Parent ? std::u16string() : f.Name;
  const uint32_t size = FIDSize(name);
  std::memset(dst, 0, size);
  Put16(dst + 16, 1);
  // Bit 2 marks a directory and bit 8 the parent entry, which is also flagged as a directory.
  dst[18] = static_cast<uint8_t>((f.Directory || f.Parent ? 2 : 0) | (f.Parent ? 8 : 0));
  if (!name.empty()) {
    const auto id = FileIdentifier(name);
    dst[19] = static_cast<uint8_t>(id.size());
    std::memcpy(dst + 38, id.data(), id.size());
  }
  PutLongAD(dst + 20, kSectorSize, f.ICBLBN);
  Put16(dst + 36, 0);
  // The CRC covers everything after the tag, padding included.
  FinishTag(dst, tagFileIdentifier, tagLocation, static_cast<uint16_t>(size - 16));
}

}  // namespace norvane::udf
