// The troubleshooting page: found from where the program lies, and holding
// a section for every piece of advice and every kind of job.
#include "engine/drive/troubleshooting.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace norvane {
namespace {

namespace fs = std::filesystem;

// Each test gets its own folder under the temp directory, named with the process id, emptied in
// SetUp and deleted in TearDown, so no earlier layout can satisfy another test's lookup.
class TroubleshootingPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("nvx-help-" + std::to_string(::getpid()));
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  // Creates the folder and a placeholder page in it, and returns the page's path, which is the
  // value TroubleshootingPage is expected to return.
  fs::path Page(const fs::path& folder) {
    fs::create_directories(folder);
    std::ofstream(folder / "troubleshooting.html") << "<html></html>";
    return folder / "troubleshooting.html";
  }
  fs::path root_;
};

// Each case is one layout. An installed program in usr/bin finds usr/share/doc/norvane beside
// bin's parent. A build folder in a clone finds the clone's docs, however deep it sits. An
// unpacked program finds docs inside its own folder.
TEST_F(TroubleshootingPageTest, FoundFromTheProgramsFolderInEachLayout) {
  struct TCase {
    const char* Layout;
    fs::path Program;  // the program's folder
    fs::path Docs;     // where the page is
  };
  const TCase cases[] = {
      {"installed", root_ / "usr/bin", root_ / "usr/share/doc/norvane"},
      {"installed elsewhere", root_ / "opt/nv/bin", root_ / "opt/nv/share/doc/norvane"},
      {"build tree in a clone", root_ / "clone/build/app/gui", root_ / "clone/docs"},
      {"command line in a clone", root_ / "clone2/build/cli", root_ / "clone2/docs"},
      {"unpacked into one folder", root_ / "portable", root_ / "portable/docs"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Layout);
    fs::create_directories(c.Program);
    const fs::path page = Page(c.Docs);
    // The result is compared as a path, element by element, with the page the case created.
    EXPECT_EQ(fs::path(TroubleshootingPage(c.Program.string())), page);
  }
}

TEST_F(TroubleshootingPageTest, WithoutALocalCopyTheSourceTreesPageOrTheInstalledPlace) {
  const fs::path program = root_ / "lonely/bin";
  fs::create_directories(program);
  // Nothing under lonely matches any of the layouts above, so the lookup has to fall back.
  const fs::path found = TroubleshootingPage(program.string());
  // A program built from a source tree still has that tree's page; one
  // whose tree is gone points where an installation puts it.
  if (found.parent_path() != root_ / "lonely/share/doc/norvane") {
    // Only a page found outside the installed place has to exist; the installed place itself is
    // never created here.
    EXPECT_TRUE(fs::is_regular_file(found)) << found;
  }
  EXPECT_EQ(found.filename(), "troubleshooting.html");
}

// Every section a help link can point at is on the page.
TEST(TroubleshootingPage, HoldsEverySectionAHelpLinkNames) {
  // The no-argument form must lead to a page that exists where the tests run; the assertion stops
  // the test before it reads a missing file.
  const std::string page = TroubleshootingPage();
  ASSERT_TRUE(fs::is_regular_file(page)) << page;
  std::ifstream in(page);
  std::stringstream text;
  text << in.rdbuf();
  // Walks every integer from adNone to adNoTestWrite cast back to TAdvice, with topics 0 to 3 for
  // each, so an advice value outside that range is not checked.
  for (int k = static_cast<int>(TAdvice::adNone); k <= static_cast<int>(TAdvice::adNoTestWrite); ++k) {
    for (int topic = 0; topic <= 3; ++topic) {
      const std::string anchor = HelpAnchor(static_cast<TAdvice>(k), topic);
      // The anchor must appear as a literal id="..." attribute.
      EXPECT_NE(text.str().find("id=\"" + anchor + "\""), std::string::npos) << anchor;
    }
  }
  const std::string address = TroubleshootingAddress(TAdvice::adInsertDisc, 1);
  EXPECT_EQ(address.rfind("file:///", 0), 0u) << address;
  EXPECT_EQ(address.substr(address.size() - 8), "#no-disc") << address;
}

// "Hardware Error N" carries the sense code in decimal: 14848 is 0x3A00, named MEDIUM NOT PRESENT
// and advised adInsertDisc. Words in parentheses give 0x3A02. Texts with no sense code get code 0,
// no words and advice from their phrase. An unknown number, a missing one or a pair like (3,12)
// yields adNone.
TEST(DescribeErrorText, ReadsTheEnginesTexts) {
  struct TCase {
    const char* Text;
    uint32_t Code;
    const char* Words;
    TAdvice Advice;
  };
  const TCase cases[] = {
      {"Hardware Error 14848", 0x3A00, "MEDIUM NOT PRESENT", TAdvice::adInsertDisc},
      {"Hardware Error 3081", 0x0C09, "WRITE ERROR - LOSS OF STREAMING", TAdvice::adDiscDamaged},
      {"Hardware Error 29441", 0x7301, "POWER CALIBRATION AREA ALMOST FULL", TAdvice::adCalibrationFull},
      {"Hardware Error 29443", 0x7303, "POWER CALIBRATION AREA ERROR", TAdvice::adDiscDamaged},
      {"Hardware Error 12293", 0x3005, "CANNOT WRITE MEDIUM - INCOMPATIBLE FORMAT", TAdvice::adWrongDisc},
      {"Hardware Error 25344", 0x6300, "END OF USER AREA ENCOUNTERED ON THIS TRACK", TAdvice::adDiscFull},
      {"Hardware Error 10496", 0x2900, "POWER ON, RESET, OR BUS DEVICE RESET OCCURRED",
       TAdvice::adDiscChanged},
      {"Hardware Error 17408", 0x4400, "INTERNAL TARGET FAILURE", TAdvice::adDriveFault},
      {"NOT READY (MEDIUM NOT PRESENT - TRAY OPEN)", 0x3A02, "MEDIUM NOT PRESENT - TRAY OPEN",
       TAdvice::adInsertDisc},
      {"Error opening file \\/a\\", 0, "", TAdvice::adSourceFile},
      {"Error opening file", 0, "", TAdvice::adSourceFile},
      {"Error creating file \\/b.iso\\", 0, "", TAdvice::adImageFile},
      {"the drive is no longer connected", 0, "", TAdvice::adDriveGone},
      {"the drive did not answer in time (command time-out)", 0, "", TAdvice::adDiscChanged},
      {"A test write is not possible on this kind of disc", 0, "", TAdvice::adNoTestWrite},
      {"The drive did not accept a test write on this disc", 0, "", TAdvice::adNoTestWrite},
      {"The drive did not close the session: the disc shows it still open", 0, "", TAdvice::adDiscDamaged},
      {"The image does not fit the free space on the disc", 0, "", TAdvice::adDiscFull},
      {"Hardware Error 255", 0, "", TAdvice::adNone},
      {"Hardware Error ", 0, "", TAdvice::adNone},
      {"MEDIUM ERROR (3,12)", 0, "", TAdvice::adNone},
      {"Unknown/No Error!", 0, "", TAdvice::adNone},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    const TErrorHelp help = DescribeErrorText(c.Text);
    EXPECT_EQ(help.SenseCode, c.Code);
    EXPECT_EQ(help.SenseText, c.Words);
    EXPECT_EQ(help.Advice, c.Advice);
  }
  // The high and low bytes are printed as two uppercase hex digits each, leading zero kept: 0x0C09
  // gives "0C/09".
  EXPECT_EQ(SenseCodePair(0x3A00), "3A/00");
  EXPECT_EQ(SenseCodePair(0x0C09), "0C/09");
}

}  // namespace
}  // namespace norvane
