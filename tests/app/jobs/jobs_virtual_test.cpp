// The job completion rules fed by real engine outcomes: the data burner
// writes, verifies and erases on the virtual recorder (through its
// ASPI-style library), and what it reports goes through the same functions
// the main window's completion handlers use.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "app/jobs/job_completion.h"
#include "app/jobs/job_messages.h"
#include "engine/data/data_burner.h"
#include "engine/drive/scsi_device.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;

const TMessageCatalogue& Catalogue() {
  static const TMessageCatalogue cat("/nonexistent-norvane-languages/");
  return cat;
}

struct TDrive {
  char Letter;
  const char* Template;
  const char* Fault;  // one rule line; empty for none
};
// The third WRITE (10) on 'M' fails with a hardware error (03/0C/00).
const TDrive kDrives[] = {
    {'C', "cd-r-80", ""},
    {'M', "cd-r-80", "opcode=2A nth=3 -> sense 03/0C/00"},
    {'L', "cd-rw", ""},
};

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// One folder for the drives' discs and the sources, made before the
// library is loaded and kept until the process ends.
const fs::path& Root() {
  static const fs::path root = [] {
    std::string dir = (fs::temp_directory_path() / "norvane-jobs-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) std::abort();
    std::string conf;
    int index = 0;
    for (const TDrive& d : kDrives) {
      const std::string folder = dir + "/" + d.Letter;
      conf += "[drive]\naddress = 0:" + std::to_string(index++) + ":0\nletter = " + d.Letter +
              "\ndisc = " + folder + "\ntemplate = " + d.Template + "\n";
      if (*d.Fault) {
        WriteFile(folder + ".rules", std::string(d.Fault) + "\n");
        conf += "faults = " + folder + ".rules\n";
      }
    }
    WriteFile(dir + "/drives.conf", conf);
    ::setenv("NORVANE_VIRTUAL_CONFIG", (dir + "/drives.conf").c_str(), 1);
    ::setenv("NORVANE_ASPI_LIBRARY", NORVANE_VIRTUAL_ASPI, 1);
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(Root(), ignored);
    });
    return fs::path(dir);
  }();
  return root;
}

class JobsOnVirtualRecorder : public ::testing::Test {
 protected:
  void Open(char letter) {
    const fs::path& root = Root();
    ASSERT_TRUE(Burner.InitializeDevices(true, "", (root / (std::string("log-") + letter)).string()));
    ASSERT_EQ(Burner.SelectDriveLetter(letter), 1) << letter;
    WaitOutAttention(Burner.Device(), 200);
    Burner.Timings.PollMs = 5;
    Burner.Timings.RetryMs = 1;
    Burner.Timings.RewriteMs = 1;
    Burner.Timings.MaxPolls = 400;
    Burner.Timings.MaxWriteRetries = 200;
  }

  // Two files, one of them in a folder, large enough for several WRITEs.
  void Fill() {
    const fs::path src = Root() / "src";
    fs::create_directories(src);
    WriteFile(src / "a.txt", std::string(300000, 'a'));
    WriteFile(src / "b.bin", std::string(5000, 'b'));
    Burner.ClearAll();
    Burner.CreateDir(u"\\", u"sub");
    ASSERT_TRUE(Burner.InsertFile(u"\\", (src / "a.txt").string(), "A.TXT", u"a.txt").Accepted());
    ASSERT_TRUE(Burner.InsertFile(u"\\sub", (src / "b.bin").string(), "B.BIN", u"b.bin").Accepted());
  }

  // Starts the operation and waits for its done event; the engine's report
  // is copied as the main window's handler copies it.
  template <typename TStart, typename TSetHandler>
  TEngineCompletion Run(TStart start, TSetHandler setHandler) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false, failed = true;
    setHandler([&](bool f) {
      std::lock_guard lock(m);
      failed = f;
      done = true;
      cv.notify_all();
    });
    const bool started = start();
    EXPECT_TRUE(started);
    std::unique_lock lock(m);
    if (started) {
      EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(120), [&] { return done; }));
    }
    TEngineCompletion c;
    c.Failed = failed;
    // As the main window's handler: the text only of a failure (reading it
    // clears it either way).
    const std::string error = Burner.ErrorString();
    if (failed) c.ErrorText = error;
    return c;
  }
  TEngineCompletion Burn() {
    EXPECT_GT(Burner.Prepare(), 0u);
    return Run(
        [this] { return Burner.BurnDisc(); },
        [this](auto handler) { Burner.OnWriteDone = [handler](void*, uint8_t, bool f) { handler(f); }; });
  }

  data::VAZERidovaDav Burner;
};

TEST_F(JobsOnVirtualRecorder, BurnWithVerifyReportsDoneThenTheVerifySummary) {
  Open('C');
  Fill();
  const TEngineCompletion write = Burn();
  const TJobCompletionResult done =
      CompleteDataWrite(Catalogue(), jkBurnData, write, {true, false, false}, 2, 1);
  ASSERT_EQ(done.Outcome, TJobOutcome::joDone) << write.ErrorText;
  ASSERT_FALSE(done.Lines.empty());
  EXPECT_EQ(done.Lines[0].Text, "Burn data process done");
  EXPECT_EQ(done.Counters.DataIncrement, 1);
  ASSERT_EQ(done.Next, TNextStep::nsVerify);

  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> badFiles;
  bool ended = false, failed = true;
  Burner.OnVerifyDone = [&](void*, uint8_t, int32_t id, bool f) {
    std::lock_guard lock(m);
    if (id == -1) {
      ended = true;
      failed = f;
    } else if (auto line = VerifyFileLine(Catalogue(), f, Burner.FileSourcePath(id), "")) {
      badFiles.push_back(line->Text);
    }
    cv.notify_all();
  };
  ASSERT_TRUE(Burner.VerifyDisc());
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return ended; }));
  EXPECT_TRUE(badFiles.empty());
  TEngineCompletion verify;
  verify.Failed = failed;
  verify.Aborted = Burner.ErrorCode() == data::eeAborted;
  const TJobCompletionResult summary = CompleteVerify(Catalogue(), verify, {}, 2, 1, false);
  ASSERT_EQ(summary.Lines.size(), 1u);
  EXPECT_EQ(summary.Lines[0].Text, "Data verification completed successfully (files = 2 - folders = 1)");
}

TEST_F(JobsOnVirtualRecorder, AWriteErrorIsReportedWithTheDrivesTextAndNoVerify) {
  Open('M');
  Fill();
  const TEngineCompletion write = Burn();
  const TJobCompletionResult r = CompleteDataWrite(Catalogue(), jkBurnData, write, {true, true, true}, 2, 1);
  EXPECT_EQ(r.Outcome, TJobOutcome::joFailed);
  // The job's line, then the drive's report in words and what to do.
  ASSERT_EQ(r.Lines.size(), 3u);
  EXPECT_EQ(r.Lines[0].Message.Id, 17);
  EXPECT_EQ(write.ErrorText, "Hardware Error 3072");  // the drive's 03/0C/00
  EXPECT_EQ(r.Lines[0].Text, "Burn data process done with error : \"" + write.ErrorText + "\"");
  EXPECT_EQ(r.Lines[1].Text, "The burner reports: WRITE ERROR (0C/00)");
  EXPECT_EQ(r.Lines[2].Message.Id, 106);
  EXPECT_EQ(r.HelpLinkError.value_or(""), write.ErrorText);
  EXPECT_EQ(r.Next, TNextStep::nsIdle);
  EXPECT_FALSE(r.Eject);
  EXPECT_EQ(r.Counters.DataIncrement, 0);
}

TEST_F(JobsOnVirtualRecorder, ACdRIsNotErasable) {
  Open('C');
  EXPECT_FALSE(EraseAllowed(Burner.DiscIsErasable(), Burner.DiscType()));
  EXPECT_EQ(Catalogue().GetMessageText(11, 11), "Disc is not erasable");
}

TEST_F(JobsOnVirtualRecorder, QuickEraseOfACdRwIsDone) {
  Open('L');
  ASSERT_TRUE(EraseAllowed(Burner.DiscIsErasable(), Burner.DiscType()));
  const TEngineCompletion erase =
      Run([this] { return Burner.EraseDisc(true); },
          [this](auto handler) { Burner.OnEraseDone = [handler](void*, uint8_t, bool f) { handler(f); }; });
  const TJobCompletionResult r = CompleteErase(Catalogue(), erase, {});
  EXPECT_EQ(r.Outcome, TJobOutcome::joDone) << erase.ErrorText;
  ASSERT_EQ(r.Lines.size(), 1u);
  EXPECT_EQ(r.Lines[0].Text, "Erase process done");
  EXPECT_EQ(r.Counters.EraseCount, 1);
}

}  // namespace
}  // namespace norvane
