// The data burner component: properties, image saving through the producer
// and the writer, completion events, errors and abort.
#include "engine/data/data_burner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <thread>

#include "tests/engine/data/support/test_support.h"

namespace norvane::data {
namespace {

using test::TTempDir;

// Defaults are read before any setter runs. SetCacheSize keeps its value within 2 to 625: 0 and 1
// become 2, while 626 and 4096 become 625. The volume label is cut to at most 32 bytes and keeps
// its start.
TEST(DataBurnerTest, PropertiesStartAtTheirDefaultsAndCacheSizeIsClamped) {
  VAZERidovaDav b;
  EXPECT_EQ(b.CacheSize(), 32u);
  EXPECT_FALSE(b.UDFBridge());
  EXPECT_TRUE(b.JolietFileSystem());
  EXPECT_FALSE(b.ISO9660v1999FS());
  // BurnProof, TestWrite and FinalizeDisc are plain fields, while the other properties go through
  // accessors.
  EXPECT_TRUE(b.BurnProof);
  EXPECT_FALSE(b.TestWrite);
  EXPECT_FALSE(b.FinalizeDisc);
  EXPECT_FALSE(b.ReplaceFile());
  EXPECT_EQ(b.EngineState(), esIdle);
  struct TCase {
    uint32_t Set, Get;
  };
  // Each pair is a value set and the value read back. In-range values come back unchanged; values
  // outside the range come back as the nearer bound.
  for (const TCase c : {TCase{0, 2}, TCase{1, 2}, TCase{2, 2}, TCase{64, 64}, TCase{625, 625},
                        TCase{626, 625}, TCase{4096, 625}}) {
    b.SetCacheSize(c.Set);
    EXPECT_EQ(b.CacheSize(), c.Get) << c.Set;
  }
  // The two accented letters take two bytes each in UTF-8, so the label runs well past 32 bytes.
  // The stored ID must fit in 32 bytes and still begin with the given prefix.
  b.SetVolumeID("Éé label that is longer than thirty-two bytes");
  EXPECT_LE(b.VolumeID().size(), 32u);
  EXPECT_EQ(b.VolumeID().rfind("Éé label", 0), 0u);
}

// A 2048-byte file is accepted here, and a 1474560-byte file is accepted in a later test. A
// 4096-byte file, a missing path and an empty path are refused.
TEST(DataBurnerTest, BootImageTakesOnlyTheKnownSizes) {
  TTempDir dir;
  test::MakeFile(dir / "ok.img", 2048);
  test::MakeFile(dir / "bad.img", 4096);
  VAZERidovaDav b;
  b.ClearAll();
  // A refusal on an empty setting leaves it empty.
  EXPECT_FALSE(b.SetBootImage(dir / "bad.img"));
  EXPECT_EQ(b.BootImage(), "");
  EXPECT_TRUE(b.SetBootImage(dir / "ok.img"));
  EXPECT_FALSE(b.SetBootImage(dir / "missing.img"));
  EXPECT_FALSE(b.SetBootImage(""));
  EXPECT_EQ(b.BootImage(), dir / "ok.img") << "a refused value leaves the setting";
  b.ClearAll();
  EXPECT_EQ(b.BootImage(), "");
}

// The image has 160 sectors of 2048 bytes, which is 327680 bytes, or five queue blocks of 65536
// bytes each.
TEST(DataBurnerTest, TenByteFileSavesAsFiveBlocks) {
  TTempDir dir;
  test::WriteFile(dir / "ten.txt", "0123456789");
  VAZERidovaDav b;
  b.ClearAll();
  ASSERT_TRUE(b.InsertFile(u"\\", dir / "ten.txt", "TEN.TXT", u"ten.txt").Accepted());
  const test::TSaveResult r = test::SaveImage(b, dir / "out.iso");
  ASSERT_TRUE(r.Started);
  EXPECT_FALSE(r.Failed);
  EXPECT_EQ(r.Error, "Unknown/No Error!");
  // ImageBlocks and BlocksWritten both count 2048-byte sectors, not 64 KiB queue blocks. All 160
  // sectors being written means the job ran to the end.
  EXPECT_EQ(b.ImageBlocks(), 160u);
  EXPECT_EQ(b.BlocksWritten(), 160u);
  EXPECT_EQ(std::filesystem::file_size(dir / "out.iso"), 5u * 65536);
  // Here the file area begins at sector 150, so the single file's data starts at byte 150 * 2048.
  const auto data = test::ReadBytes(dir / "out.iso", 150 * 2048, 2048);
  EXPECT_EQ(std::string(data.begin(), data.begin() + 10), "0123456789");
  EXPECT_TRUE(std::all_of(data.begin() + 10, data.end(), [](uint8_t c) { return c == 0; }))
      << "the rest of the file's sector is zero";
  EXPECT_EQ(b.EngineState(), esIdle);
  // The job returns the engine to idle and resets its file index for the next save.
  EXPECT_EQ(b.WriteFileIndex(), 0u);
}

// The sizes cover 1 byte, exactly one sector (2048), one byte past a sector (2049), three 64 KiB
// blocks plus 7, about 5 MB, and an empty file.
TEST(DataBurnerTest, SavedImageHoldsEveryFileAtItsExtent) {
  TTempDir dir;
  VAZERidovaDav b;
  b.ClearAll();
  b.SetCacheSize(2);  // a queue of 32 blocks: the writer must drain it many times
  std::vector<std::pair<std::string, uint64_t>> files = {
      {"a", 1}, {"b", 2048}, {"c", 2049}, {"d", 65536 * 3 + 7}, {"e", 5000000}, {"f", 0}};
  for (size_t i = 0; i < files.size(); ++i) {
    // Each file gets its own value, i + 3, as the last MakeFile argument, so bytes from a
    // neighbouring file would not compare equal.
    test::MakeFile(dir / files[i].first, files[i].second, false, static_cast<uint8_t>(i + 3));
    ASSERT_TRUE(b.InsertFile(u"\\", dir / files[i].first, files[i].first + ".",
                             std::u16string(files[i].first.begin(), files[i].first.end()))
                    .Accepted());
  }
  const test::TSaveResult r = test::SaveImage(b, dir / "out.iso");
  ASSERT_FALSE(r.Failed) << r.Error;
  // The output must be exactly the laid-out sector count times 2048, with no short or padded tail.
  EXPECT_EQ(std::filesystem::file_size(dir / "out.iso"), uint64_t{b.ImageBlocks()} * 2048);
  for (size_t i = 0; i < files.size(); ++i) {
    // The check relies on Files keeping insertion order, so that Files[i] matches files[i]. Extent
    // is counted from the start of the file area, not from the start of the image.
    const TFileEntry* e = b.Tree().Files[i];
    const auto bytes = test::ReadBytes(dir / "out.iso", (uint64_t{b.Layout().FileArea} + e->Extent) * 2048,
                                       static_cast<size_t>(files[i].second));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), test::ReadFile(dir / files[i].first))
        << files[i].first;
  }
}

TEST(DataBurnerTest, SparseSourcesStreamTheirDataAndZerosInPlace) {
  // Holes are not read but filled: data at odd places, across the 1 MiB
  // mark and up to the last byte, must land exactly where it belongs.
  TTempDir dir;
  // The size is 3 MiB + 123 = 3145851 bytes, so the last sector is only partly used.
  const uint64_t size = (3u << 20) + 123;
  test::MakeFile(dir / "sparse", size, true);
  {
    std::FILE* f = std::fopen((dir / "sparse").c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    // The offsets are 0, 1048526 (50 before 1 MiB), 2621447 (2.5 MiB + 7) and 3145841. The last
    // write ends on the file's last byte.
    for (const uint64_t at : {uint64_t{0}, uint64_t{(1u << 20) - 50}, uint64_t{(5u << 19) + 7}, size - 10}) {
      std::fseek(f, static_cast<long>(at), SEEK_SET);
      std::fwrite("0123456789", 1, 10, f);
    }
    std::fclose(f);
  }
  VAZERidovaDav b;
  b.ClearAll();
  ASSERT_TRUE(b.InsertFile(u"\\", dir / "sparse", "SPARSE.", u"sparse").Accepted());
  const test::TSaveResult r = test::SaveImage(b, dir / "out.iso");
  ASSERT_FALSE(r.Failed) << r.Error;
  // This single file starts at the first sector of the file area, and the whole file is compared,
  // holes included.
  const auto bytes = test::ReadBytes(dir / "out.iso", uint64_t{b.Layout().FileArea} * 2048, size);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), test::ReadFile(dir / "sparse"));
}

// The boot image is 1474560 bytes, which is 720 sectors. It sits at sector 150, so file data
// starts at 150 + 720 = 870.
TEST(DataBurnerTest, BootImageStreamsBetweenMetadataAndFileData) {
  TTempDir dir;
  test::MakeFile(dir / "boot.img", 1474560, false, 9);
  test::MakeFile(dir / "f", 5000, false, 4);
  VAZERidovaDav b;
  b.ClearAll();
  ASSERT_TRUE(b.SetBootImage(dir / "boot.img"));
  ASSERT_TRUE(b.InsertFile(u"\\", dir / "f", "F.", u"f").Accepted());
  const test::TSaveResult r = test::SaveImage(b, dir / "out.iso");
  ASSERT_FALSE(r.Failed) << r.Error;
  const TImageLayout& l = b.Layout();
  EXPECT_EQ(l.BootImageSector, 150u);
  EXPECT_EQ(l.FileArea, 150u + 720);
  const auto boot = test::ReadBytes(dir / "out.iso", uint64_t{l.BootImageSector} * 2048, 1474560);
  EXPECT_EQ(std::string(boot.begin(), boot.end()), test::ReadFile(dir / "boot.img"));
  const auto data = test::ReadBytes(dir / "out.iso", uint64_t{l.FileArea} * 2048, 5000);
  EXPECT_EQ(std::string(data.begin(), data.end()), test::ReadFile(dir / "f"));
}

// Completions are handed to the poster, not called directly. This test queues them and runs them
// on its own thread, so OnWriteDone must run there, once, with the burner as sender and id 0.
TEST(DataBurnerTest, CompletionRunsThroughThePosterOnTheOwnersThread) {
  TTempDir dir;
  test::WriteFile(dir / "f", "data");
  VAZERidovaDav b;
  b.ClearAll();
  ASSERT_TRUE(b.InsertFile(u"\\", dir / "f", "F.", u"f").Accepted());
  // Prepare is called directly because SaveISOImage refuses an unprepared tree.
  b.Prepare();
  std::mutex m;
  std::deque<std::function<void()>> posted;
  b.SetEventPoster([&](std::function<void()> c) {
    std::lock_guard lock(m);
    posted.push_back(std::move(c));
  });
  int calls = 0;
  std::thread::id handlerThread;
  bool failedFlag = true;
  void* sender = nullptr;
  b.OnWriteDone = [&](void* s, uint8_t id, bool failed) {
    ++calls;
    handlerThread = std::this_thread::get_id();
    failedFlag = failed;
    sender = s;
    EXPECT_EQ(id, 0);
  };
  // A true result only means the job started; the completion arrives later through the poster.
  ASSERT_TRUE(b.SaveISOImage(dir / "out.iso"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    std::deque<std::function<void()>> run;
    {
      std::lock_guard lock(m);
      // Swapping the queue out keeps the lock held only briefly. The callbacks then run unlocked
      // while the job may still post.
      run.swap(posted);
    }
    for (auto& c : run) c();
    // Polling stops after the first completion or after 20 seconds, so a lost event fails the test
    // rather than hanging it.
    if (calls > 0 || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(handlerThread, std::this_thread::get_id());
  EXPECT_FALSE(failedFlag);
  EXPECT_EQ(sender, &b);
}

TEST(DataBurnerTest, FailuresReportTheirTextOnceThenNoError) {
  TTempDir dir;
  test::WriteFile(dir / "f", "data");
  VAZERidovaDav b;
  b.ClearAll();
  ASSERT_TRUE(b.InsertFile(u"\\", dir / "f", "F.", u"f").Accepted());

  // Not prepared: refused before the output exists.
  EXPECT_FALSE(b.SaveISOImage(dir / "out.iso"));
  // The text ends with a space and must match exactly.
  EXPECT_EQ(b.ErrorString(), "Data not prepared ");
  EXPECT_FALSE(std::filesystem::exists(dir / "out.iso"));

  b.Prepare();
  const std::string missing = dir / "no such folder/out.iso";
  // The helper is passed false here, after the explicit Prepare above.
  const test::TSaveResult r = test::SaveImage(b, missing, false);
  EXPECT_FALSE(r.Started);
  // The message wraps the path in backslashes and ends with the system error text in parentheses.
  EXPECT_EQ(r.Error, "Error creating file \\" + missing + "\\ (No such file or directory)");
  // The helper already read the error text, so a second read finds no error left.
  EXPECT_EQ(b.ErrorString(), "Unknown/No Error!");
}

// /dev/full opens but fails every write with ENOSPC. The job starts, then must end failed and back
// at idle.
TEST(DataBurnerTest, AFullDiskFailsTheSaveInsteadOfReportingSuccess) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  TTempDir dir;
  test::MakeFile(dir / "f", 100000);
  VAZERidovaDav b;
  b.ClearAll();
  ASSERT_TRUE(b.InsertFile(u"\\", dir / "f", "F.", u"f").Accepted());
  const test::TSaveResult r = test::SaveImage(b, "/dev/full");
  ASSERT_TRUE(r.Started);
  EXPECT_TRUE(r.Failed);
  // The write failure is reported with the same "Error creating file" prefix used when opening
  // fails.
  EXPECT_EQ(r.Error, "Error creating file \\/dev/full\\ (No space left on device)");
  EXPECT_EQ(b.EngineState(), esIdle);
}

// Changing Joliet, ISO 9660:1999 or the boot image after Prepare marks the data unprepared.
// Setting Joliet to the value it already has, or changing the label, keeps the layout valid.
TEST(DataBurnerTest, ChangingALayoutOptionAfterPrepareNeedsANewPrepare) {
  TTempDir dir;
  test::WriteFile(dir / "f", "data");
  test::MakeFile(dir / "boot.img", 2048);
  const std::vector<std::pair<const char*, std::function<void(VAZERidovaDav&)>>> changes = {
      {"Joliet off", [](VAZERidovaDav& b) { b.SetJolietFileSystem(false); }},
      {"ISO 9660:1999 on", [](VAZERidovaDav& b) { b.SetISO9660v1999FS(true); }},
      {"boot image", [&](VAZERidovaDav& b) { ASSERT_TRUE(b.SetBootImage(dir / "boot.img")); }},
  };
  for (const auto& [what, change] : changes) {
    // SCOPED_TRACE adds the change's name to any failure inside this iteration.
    SCOPED_TRACE(what);
    VAZERidovaDav b;
    b.ClearAll();
    ASSERT_TRUE(b.InsertFile(u"\\", dir / "f", "F.", u"f").Accepted());
    b.Prepare();
    change(b);
    EXPECT_FALSE(b.SaveISOImage(dir / "out.iso"));
    EXPECT_EQ(b.ErrorString(), "Data not prepared ");
    const test::TSaveResult r = test::SaveImage(b, dir / "out.iso");
    // The direct SaveISOImage failed, but the helper's default call succeeds, so the tree gets
    // laid out again before saving.
    EXPECT_FALSE(r.Failed) << r.Error;
  }
  VAZERidovaDav same;
  same.ClearAll();
  ASSERT_TRUE(same.InsertFile(u"\\", dir / "f", "F.", u"f").Accepted());
  same.Prepare();
  same.SetJolietFileSystem(true);  // unchanged
  same.SetVolumeID("label");       // the label moves nothing
  // Here false means the helper saves against the Prepare made above. That works only if neither
  // setter dropped it.
  const test::TSaveResult r = test::SaveImage(same, dir / "out.iso", false);
  EXPECT_FALSE(r.Failed) << r.Error;
}

// ErrorCode hands out the engine's error on the first call, the pending sense code on the next,
// and 0 after that. ErrorString formats a sense code in decimal: 0x3000 + 5 is 12293.
TEST(DataBurnerTest, EngineErrorComesBeforeThePendingSenseCode) {
  TTempDir dir;
  VAZERidovaDav b;
  b.ClearAll();
  uint32_t pendingSense = 0x0408;
  // std::exchange returns the pending code and sets it to 0, so the source gives each code once.
  b.SetSenseCodeSource([&] { return std::exchange(pendingSense, 0u); });
  b.Prepare();
  EXPECT_FALSE(b.SaveISOImage(dir / "missing/x.iso"));
  EXPECT_EQ(b.ErrorCode(), 3u);
  EXPECT_EQ(b.ErrorCode(), 0x0408u) << "the sense code waited for the next call";
  EXPECT_EQ(b.ErrorCode(), 0u);
  pendingSense = 0x3000 + 5;
  EXPECT_EQ(b.ErrorString(), "Hardware Error 12293");
}

// Overwrites the first bytes of a file in place: same size, new contents.
void Scribble(const std::string& path) {
  // The file is opened without O_TRUNC or O_APPEND and written at offset 0, so its size stays the
  // same while its first 8 bytes change.
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, "XXXXXXXX", 8, 0), 8);
  ::close(fd);
}

// UTIME_OMIT leaves the access time alone, and the second entry sets the modification time to
// whole seconds. The change time still moves, as it does on any such call.
void SetModified(const std::string& path, time_t seconds) {
  const timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A source that is gone, or is no longer the file laid out, fails the job
// by name instead of putting stale bytes or a mixture of two versions into
// the image.
TEST(DataBurnerTest, SourceGoneOrChangedAfterPrepareFailsNamingTheFile) {
  struct TCase {
    const char* What;
    std::function<void(const std::string&)> Change;
    const char* Reason;  // after the file's name
  };
  // Shrinking, growing and rewriting all share this text, and only deletion and lost permission
  // have their own.
  const std::string changed = " (changed while it was being written)";
  const TCase cases[] = {
      {"deleted", [](const std::string& p) { std::filesystem::remove(p); }, " (No such file or directory)"},
      {"shrunk", [](const std::string& p) { std::filesystem::resize_file(p, 100); }, changed.c_str()},
      {"grown", [](const std::string& p) { std::filesystem::resize_file(p, 300000); }, changed.c_str()},
      {"same size, other bytes", Scribble, changed.c_str()},
      // Only the change time tells this one.
      {"same size, modification time put back",
       [](const std::string& p) {
         // Writing and then restoring the old modification time leaves size and mtime as they were
         // at Prepare.
         Scribble(p);
         SetModified(p, 1600000000);
       },
       changed.c_str()},
      {"unreadable",
       [](const std::string& p) { std::filesystem::permissions(p, std::filesystem::perms::none); },
       " (Permission denied)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    if (std::string(c.What) == "unreadable" && ::geteuid() == 0) continue;  // root reads anything
    TTempDir dir;
    // "first" comes before "victim", so the save is already streaming when it reaches the changed
    // file. The error must name the victim, not the first file.
    test::MakeFile(dir / "first", 300000);
    test::MakeFile(dir / "victim", 200000);
    // An old modification time: any write gives it a new one.
    SetModified(dir / "victim", 1600000000);
    VAZERidovaDav b;
    b.ClearAll();
    ASSERT_TRUE(b.InsertFile(u"\\", dir / "first", "FIRST.", u"first").Accepted());
    ASSERT_TRUE(b.InsertFile(u"\\", dir / "victim", "VICTIM.", u"victim").Accepted());
    b.Prepare();
    c.Change(dir / "victim");
    // False means the save runs against the layout made before the change.
    const test::TSaveResult r = test::SaveImage(b, dir / "out.iso", false);
    EXPECT_TRUE(r.Failed);
    // The expected text is "Error opening file \", then the path, then "\", then the case's
    // reason.
    EXPECT_EQ(r.Error, "Error opening file \\" + (dir / "victim") + "\\" + c.Reason);
    EXPECT_EQ(b.EngineState(), esIdle);
  }
}

// The 3 GiB sparse source and a 32-block queue keep the job running long enough to be aborted
// partway through.
TEST(DataBurnerTest, AbortDuringSaveEndsWithAbortedByUser) {
  TTempDir dir;
  // Large and sparse: seconds of streaming that cost no disk.
  test::MakeFile(dir / "big", 3ull << 30, true);
  VAZERidovaDav b;
  b.ClearAll();
  b.SetCacheSize(2);
  ASSERT_TRUE(b.InsertFile(u"\\", dir / "big", "BIG.", u"big").Accepted());
  b.Prepare();
  std::mutex m;
  std::condition_variable cv;
  bool done = false, failed = false;
  b.OnWriteDone = [&](void*, uint8_t, bool f) {
    std::lock_guard lock(m);
    done = true;
    failed = f;
    cv.notify_all();
  };
  ASSERT_TRUE(b.SaveISOImage(dir / "out.iso"));
  b.Abort();
  // The job may already have reached idle by the time state is read, so either state is accepted.
  EXPECT_EQ(b.EngineState() == esAborted || b.EngineState() == esIdle, true);
  {
    std::unique_lock lock(m);
    // The predicate covers a completion that fires before the wait begins, and it is rechecked on
    // every wakeup. The 60-second limit turns a missing completion into a failure.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return done; }));
  }
  EXPECT_TRUE(failed);
  EXPECT_EQ(b.ErrorString(), "Aborted by user");
  // Fewer sectors written than laid out shows the abort cut the stream short.
  EXPECT_LT(b.BlocksWritten(), b.ImageBlocks());
}

TEST(DataBurnerTest, ProducerIdlesOnceTheQueueIsAlmostFull) {
  // CacheSize 2 MB gives a queue of 32 blocks; with nobody taking blocks the
  // producer stops at 31 and says its cache is full.
  TTempDir dir;
  // 8 MiB is 128 blocks of 64 KiB, far more than the 32-block queue, so the producer cannot run
  // out of data.
  test::MakeFile(dir / "f", 8u << 20);
  TFileTree tree;
  tree.ClearAll();
  ASSERT_TRUE(tree.InsertFile(u"\\", dir / "f", "F.", u"f").Accepted());
  TImageOptions options;
  TImageLayout layout;
  PrepareLayout(tree, options, layout);
  ASSERT_TRUE(BuildMetadata(tree, options, layout));
  TJobState job;
  TBlockQueue queue;
  // 2 MiB divided by 64 KiB gives the 32-block limit checked next.
  queue.Reset((2u << 20) / kBlockSize, layout.ImageSectors);
  EXPECT_EQ(queue.Limit(), 32u);
  TProducerInput input;
  input.Tree = &tree;
  // The metadata buffer is moved into the input, while MetadataLength and ImageSectors are
  // separate fields read afterwards.
  input.Metadata = std::move(layout.MetadataBuffer);
  input.MetadataLength = layout.MetadataLength;
  input.ImageSectors = layout.ImageSectors;
  TCacheThread producer(std::move(input), queue, job);
  producer.Start();
  // The abort flag is passed so the wait can be broken. The assert requires the producer to report
  // a full cache.
  ASSERT_TRUE(queue.WaitCacheFull(job.AbortFlag, std::chrono::milliseconds(10)));
  // The sleep lets the producer settle, so the counts below show where it stops, not a passing
  // moment.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(queue.BlockCount(), 31u);
  EXPECT_EQ(queue.BytesInCache(), 31u * kBlockSize);
  EXPECT_EQ(producer.PriorityLevel(), TPriorityLevel::plIdle);
  // One block taken is not yet worth waking the producer for; once half the
  // queue is free it fills up to 31 again.
  TBlock block;
  ASSERT_EQ(queue.Take(block, job.AbortFlag, false), TTakeResult::trBlock);
  EXPECT_EQ(block.Length, kBlockSize);
  // One 64 KiB block is 32 sectors of 2048, so the remaining count drops by 32.
  EXPECT_EQ(queue.SectorsRemaining(), layout.ImageSectors - 32u);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(queue.BlockCount(), 30u);
  while (queue.BlockCount() > 16) ASSERT_EQ(queue.Take(block, job.AbortFlag, false), TTakeResult::trBlock);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(queue.BlockCount(), 31u);
  // Setting the flag alone is not enough: WakeAll releases a producer blocked in a wait so that it
  // sees the flag.
  job.AbortFlag = true;
  queue.WakeAll();
  producer.Join();
  EXPECT_TRUE(queue.ProducerDone());
  EXPECT_EQ(queue.BlockCount(), 0u) << "the ended producer frees what is queued";
}

}  // namespace
}  // namespace norvane::data
