/*
 * Lays out the UDF file area and then produces it, over the same file tree and data as the other
 * file systems. UDFLayoutStart resets the state but keeps UDFBase. UDFLayoutFiles walks the tree
 * depth first: it gives each directory a file-entry block followed by its identifier sectors, and
 * each file one file-entry block, recording that order in Items. UDFLayoutEnd adds where the data
 * starts and the partition length. TUDFAreaWriter then replays Items one sector at a time. Layout
 * and writer must skip the same children (Addressable) and size the same names (ChildName), or the
 * sectors written drift from the blocks laid out.
 */
#include "engine/data/udf_bridge.h"

#include <cstring>

#include "platform/text.h"

namespace norvane::data {

namespace {

constexpr uint32_t kSector = udf::kSectorSize;

// Rounds up to whole sectors: one byte more than a sector takes two, zero bytes take none.
uint32_t SectorsOf(uint64_t bytes) { return static_cast<uint32_t>((bytes + kSector - 1) / kSector); }

// The identifier a child carries in its directory: a file keeps the name it
// was created with, a folder its current name. Layout and streaming both use
// this, so the sizes laid out are the sizes written.
const std::u16string& ChildName(const TFileEntry* e) {
  if (e->Dir == nullptr && !e->InitialName.empty()) return e->InitialName;
  return e->LongName;
}

// A file with a Reference shares that entry's data, so its extent and Imported flag come from the
// owner; its size stays its own.
const TFileEntry* DataOwner(const TFileEntry* e) { return e->Reference != nullptr ? e->Reference : e; }

// An imported file whose data lies before the partition has no LBN: leave
// it out rather than point at other data.
bool Addressable(const TFileEntry* e) {
  const TFileEntry* owner = DataOwner(e);
  // Directories and empty files never point at data, so they always pass; a file is refused only
  // when its owner is imported with an extent before kPartitionStart, which no LBN can reach.
  return e->Dir != nullptr || e->Size == 0 || !owner->Imported || owner->Extent >= udf::kPartitionStart;
}

// An entry's recorded time (local, in the tree's zone); a folder made in
// the compilation without one, and the root, take the volume's.
udf::TUDFTime EntryTime(const TUDFState& s, const TFileEntry* e) {
  // Year 0 means no time was recorded; a null entry also falls back to the volume time.
  if (e == nullptr || e->Time.Year == 0) return s.UDFTime;
  const TSystemTime& t = e->Time;
  // TimeZoneOffset is in 15-minute units, so 4 becomes 60 minutes.
  return udf::MakeUDFLocalTime(t.Year, static_cast<uint8_t>(t.Month), static_cast<uint8_t>(t.Day),
                               static_cast<uint8_t>(t.Hour), static_cast<uint8_t>(t.Minute),
                               static_cast<uint8_t>(t.Second), s.TimeZoneOffset * 15);
}

uint32_t EntryBlock(const TFileEntry* e) {
  // A directory's file-entry block is kept on its TDirEntry, a file's on the entry itself.
  return e->Dir != nullptr ? e->Dir->UDFEntryBlock : e->UDFEntryBlock;
}

}  // namespace

void UDFLayoutStart(TUDFState& s, uint32_t vrsStart, const std::u16string& label, std::time_t now) {
  // UDFBase is set before layout, so it is saved across the reset rather than zeroed.
  const uint32_t base = s.UDFBase;
  s = TUDFState{};
  s.UDFBase = base;
  s.VolumeName = label;
  s.VRSStart = vrsStart;
  s.UDFTime = udf::MakeUDFTime(now);
}

uint32_t UDFLayoutFiles(TUDFState& s, TFileTree& tree, uint32_t firstSector) {
  s.Items.clear();
  s.LeftOut.clear();
  // The root is counted from the start; children add to these counts inside enter.
  s.UDFDirCount = 1;
  s.UDFFileCount = 0;
  // The root takes unique ID 0 and every other entry takes the next ID from 16.
  s.NextUniqueID = 16;
  s.FileAreaStart = firstSector;
  s.NextBlock = firstSector;
  s.TimeZoneOffset = tree.TimeZoneOffset;

  // Each directory is sized when it is first reached: LinkCount is 1 plus one per subdirectory,
  // and FIDBytes starts with the parent identifier's empty name. Left-out children are logged
  // here, so each one is logged only once.
  auto enter = [&](TDirEntry* dir) {
    dir->LinkCount = 1;
    dir->FIDBytes = udf::FIDSize(std::u16string());
    for (TFileEntry* e = dir->FirstChild; e != nullptr; e = e->Next) {
      if (!Addressable(e)) {
        s.LeftOut.push_back(platform::ToUtf8(tree.DirPath(dir)) + "/" + platform::ToUtf8(e->LongName));
        continue;
      }
      if (e->Dir != nullptr) {
        ++s.UDFDirCount;
        ++dir->LinkCount;
      } else {
        ++s.UDFFileCount;
      }
      dir->FIDBytes += udf::FIDSize(ChildName(e));
    }
    // The directory's file entry comes right before its identifiers. Example: at NextBlock 300
    // with identifiers filling two sectors, the entry goes at 300, the identifiers at 301–302, and
    // NextBlock becomes 303.
    dir->UDFEntryBlock = s.NextBlock++;
    s.Items.push_back({TUDFItem::ikDirEntry, dir, nullptr, dir == tree.Root ? 0 : s.NextUniqueID++});
    dir->FIDBlock = s.NextBlock;
    s.NextBlock += SectorsOf(dir->FIDBytes);
    s.Items.push_back({TUDFItem::ikDirIdentifiers, dir, nullptr, 0});
    // ChildCursor lets the loop below resume this directory after a subdirectory's whole subtree
    // has been placed.
    dir->ChildCursor = dir->FirstChild;
  };

  // Depth first in child order, without recursion: folders may nest deeper
  // than a thread's stack would like.
  std::vector<TDirEntry*> stack;
  enter(tree.Root);
  stack.push_back(tree.Root);
  // A subdirectory is entered as soon as it is met, so its subtree takes blocks before its later
  // siblings. Items gets entries in the same order that blocks are assigned.
  while (!stack.empty()) {
    TDirEntry* dir = stack.back();
    TFileEntry* e = dir->ChildCursor;
    if (e == nullptr) {
      stack.pop_back();
      continue;
    }
    dir->ChildCursor = e->Next;
    if (!Addressable(e)) continue;
    if (e->Dir != nullptr) {
      enter(e->Dir);
      stack.push_back(e->Dir);
    } else {
      e->UDFEntryBlock = s.NextBlock++;
      s.Items.push_back({TUDFItem::ikFileEntry, nullptr, e, s.NextUniqueID++});
    }
  }
  s.FileAreaSectors = s.NextBlock - firstSector;
  return s.FileAreaSectors;
}

void UDFLayoutEnd(TUDFState& s, uint32_t fileArea, uint32_t lastSector, uint64_t dataEnd) {
  s.FileDataStart = fileArea;
  s.LastSector = lastSector;
  // Counts sectors from the partition start through lastSector.
  s.PartitionLength = lastSector - udf::kPartitionStart;
  // True when dataEnd is a multiple of 32 sectors.
  s.EndAligned = dataEnd % 32 == 0;
}

void BuildVolumeStructures(const TUDFState& s, const TFileTree& tree, std::vector<uint8_t>& out) {
  const size_t start = out.size();
  // The buffer covers VRSStart up to sector 258 inclusive; sectors that no structure fills stay
  // zero.
  out.resize(start + static_cast<size_t>(259 - s.VRSStart) * kSector, 0);
  auto at = [&](uint32_t sector) {
    return out.data() + start + static_cast<size_t>(sector - s.VRSStart) * kSector;
  };

  udf::TUDFVolume v;
  v.VolumeName = s.VolumeName;
  v.UDFBase = s.UDFBase;
  v.PartitionLength = s.PartitionLength;
  v.DirCount = s.UDFDirCount;
  v.FileCount = s.UDFFileCount;
  v.RootEntryLBN = s.LBN(tree.Root->UDFEntryBlock);
  v.Time = s.UDFTime;

  udf::BuildVRS(at(s.VRSStart));
  udf::BuildVDS(at(TUDFState::MainVDS), v, TUDFState::MainVDS);
  udf::BuildVDS(at(TUDFState::ReserveVDS), v, TUDFState::ReserveVDS);
  udf::BuildIntegrity(at(TUDFState::IntegritySector), v);
  udf::BuildAnchor(at(TUDFState::AnchorSector), s.UDFBase, TUDFState::AnchorSector);
  udf::BuildFileSet(at(TUDFState::FSDSector), v);
}

void BuildAnchor(const TUDFState& s, uint8_t* dst, uint32_t sector) {
  udf::BuildAnchor(dst, s.UDFBase, sector);
}

// Builds all of a directory's identifiers at once, sized in whole sectors by the same FIDSize the
// layout used. The parent entry comes first, pointing at the parent's file entry, and then each
// addressable child in order.
void TUDFAreaWriter::BuildIdentifiers(const TDirEntry* dir) {
  fids_.assign(static_cast<size_t>(SectorsOf(dir->FIDBytes)) * kSector, 0);
  fidSector_ = 0;
  const uint32_t first = s_.LBN(dir->FIDBlock);
  size_t offset = 0;
  auto add = [&](const udf::TFIDFields& f) {
    const uint32_t size = udf::FIDSize(f.Parent ? std::u16string() : f.Name);
    if (offset + size > fids_.size()) return;  // cannot happen when layout and tree agree
    // An identifier's tag carries the LBN of the sector it starts in, even if it runs into the
    // next one.
    udf::BuildFID(fids_.data() + offset, first + static_cast<uint32_t>(offset / kSector), f);
    offset += size;
  };
  add({true, true, {}, s_.LBN(dir->Parent->UDFEntryBlock)});
  for (const TFileEntry* e = dir->FirstChild; e != nullptr; e = e->Next) {
    if (!Addressable(e)) continue;
    add({e->Dir != nullptr, false, ChildName(e), s_.LBN(EntryBlock(e))});
  }
}

// Identifier sectors still pending from the last directory are drained first; only then is the
// next item taken. Each item emits exactly one sector, so written_ stays in step with the blocks
// assigned at layout.
bool TUDFAreaWriter::NextUDFSectors(uint8_t* dst, uint32_t count) {
  for (uint32_t n = 0; n < count; ++n, dst += kSector) {
    if (fidSector_ * static_cast<size_t>(kSector) < fids_.size()) {
      std::memcpy(dst, fids_.data() + static_cast<size_t>(fidSector_) * kSector, kSector);
      ++fidSector_;
      ++written_;
      continue;
    }
    if (item_ >= s_.Items.size()) return false;
    const TUDFItem& item = s_.Items[item_++];
    // The relative sector being written, which is the block layout gave this item.
    const uint32_t relative = s_.FileAreaStart + written_;
    switch (item.Kind) {
      case TUDFItem::ikDirEntry: {
        udf::TFileEntryFields f;
        f.Directory = true;
        f.LinkCount = item.Dir->LinkCount;
        f.InformationLength = item.Dir->FIDBytes;
        f.Extents = {{static_cast<uint32_t>(item.Dir->FIDBytes), s_.LBN(item.Dir->FIDBlock)}};
        f.UniqueID = item.UniqueID;
        f.Time = EntryTime(s_, item.Dir->Entry);
        udf::BuildFileEntry(dst, s_.LBN(relative), f);
        break;
      }
      case TUDFItem::ikFileEntry: {
        const TFileEntry* e = item.File;
        const TFileEntry* owner = DataOwner(e);
        udf::TFileEntryFields f;
        f.InformationLength = e->Size;
        // Imported data already sits at an absolute extent, so only the partition start is
        // subtracted. New data lies FileDataStart + Extent sectors in: with UDFBase 0,
        // FileDataStart 1000 and Extent 5, LBN(1005) is 748.
        const uint32_t position = e->Size == 0      ? 0
                                  : owner->Imported ? owner->Extent - udf::kPartitionStart
                                                    : s_.LBN(s_.FileDataStart + owner->Extent);
        f.Extents = udf::SplitExtents(e->Size, position);
        f.UniqueID = item.UniqueID;
        f.Time = EntryTime(s_, e);
        udf::BuildFileEntry(dst, s_.LBN(relative), f);
        break;
      }
      case TUDFItem::ikDirIdentifiers:
        BuildIdentifiers(item.Dir);
        // The first identifier sector goes out with this item; fidSector_ = 1 makes later calls
        // copy the rest before the next item.
        std::memcpy(dst, fids_.data(), kSector);
        fidSector_ = 1;
        break;
    }
    ++written_;
  }
  return true;
}

}  // namespace norvane::data
