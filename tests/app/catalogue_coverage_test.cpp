// Every message the program quotes in its logs and windows, with its section, id and exact
// text, checked against resources/languages/english.ini (the file itself,
// and the copy built into the program), so a typo in a text fails here.
#include <gtest/gtest.h>

#include "app/shell/ini_catalogue.h"
#include "app/shell/message_catalogue.h"
#include "app/shell/table_stream.h"

namespace norvane {
namespace {

// One message the program quotes, keyed as the catalogue is: section and id become the INI section
// name and key as decimal strings, so {11, 30} is read as key "30" under "[11]".
struct TQuotedMessage {
  int Section;
  int Id;
  // Kept raw so the same string can be compared with Read, which returns the text as stored, and,
  // after DecodeMessageEscapes, with GetMessageText; the "%0D%0A" of 17/5 stays six characters
  // here and becomes CR LF only in the decoded comparison.
  const char* Text;  // as in the catalogue file, escapes not decoded
};

// Each entry is checked on its own, so order carries no meaning (11/176 and 11/177 sit before
// 11/150), and one text may stand under several keys, as "Burn Data" does for 2/14 and 14/1.
const TQuotedMessage kQuoted[] = {
    {1, 0, "Invalid name \"<#value>\"!!!"},
    {1, 1, "Name \"<#value>\" already exists!!!"},
    {1, 3, "Folder Name"},
    {1, 4, "Type Folder Name, max 106 chars"},
    {1, 5, "Open .ISO file"},
    {1, 6, "Save .ISO file"},
    {2, 14, "Burn Data"},
    {2, 78, "Burn Data or MP3 files"},
    {3, 0, "Preferences"},
    {3, 31, "Burner"},
    {3, 45, "None"},
    {3, 46, "Quick Erase"},
    {3, 104, "Differences file saved on: "},
    {3, 106, "To apply ASPI changes please press OK then close and restart Norvane"},
    {3, 107, "Rock Ridge (Linux permissions, long names, links)"},
    {3, 108, "Write symbolic links as links"},
    {3, 109, "Shared-disc permissions (read-only, owner root)"},
    {3, 110, "Add a checksum list (MD5SUMS)"},
    {4, 3, "MANUALLY CREATED"},
    {4, 11, "Drag and Drop From Explorer"},
    {6, 0, "Name"},
    {6, 1, "Path"},
    {6, 2, "Size - Duration"},
    {6, 3, "Type"},
    {6, 4, "Modified"},
    {6, 5, "Attributes"},
    {7, 2, "YES"},
    {7, 3, "NO"},
    {7, 10, "Invalid Disc!!!"},
    {10, 0, "Norvane ready!!!"},
    {10, 1, "Erase in progress <#value> %"},
    {10, 2, "Erase process done"},
    {10, 3, "Erase process done with error"},
    {10, 4, "Burn data in progress <#value> %"},
    {10, 5, "Burn data process done"},
    {10, 6, "Burn data process done with error"},
    {10, 7, "Finalizing data track"},
    {10, 8, "Verify in progress <#value> %"},
    {10, 9, "Verify process done"},
    {10, 10, "Verify process done with error"},
    {10, 11, "Audio conversion in progress <#value> %"},
    {10, 12, "Convert audio process done"},
    {10, 13, "Convert audio process done with error"},
    {10, 14, "Burn audio in progress <#value> % - Audio track Number <#tracknumber> - \"<#filename>\""},
    {10, 15, "Burn audio process done"},
    {10, 16, "Burn audio process done with error"},
    {10, 17, "Build ISO Image in progress <#value> %"},
    {10, 18, "Build ISO Image done"},
    {10, 19, "Build ISO Image done with error"},
    {10, 20, "Burn ISO Image in progress <#value> %"},
    {10, 21, "Burn ISO Image done"},
    {10, 22, "Burn ISO Image done with error"},
    {10, 23,
     "Burn audio CD in progress <#value> % - Finalizing audio track Number <#tracknumber> - \"<#filename>\""},
    {10, 24, "Finalizing audio CD"},
    {11, 0, "Ready"},
    {11, 1, "File name length > 106 <#filename>"},
    {11, 2, "File renamed to <#filename>"},
    {11, 3, "Folder name length > 106 <#directoryname>"},
    {11, 4, "Folder renamed to <#directoryname>"},
    {11, 5, "No files!!!"},
    {11, 6, "Adding files/folders (<#filesdirectories>) waiting..."},
    {11, 7, "Prepare"},
    {11, 8, "Add files/folders done"},
    {11, 9, "Starting data burn <#size> MByte"},
    {11, 10, "Starting data burn on <#device>"},
    {11, 11, "Disc is not erasable"},
    {11, 12, "Quick erase"},
    {11, 13, "Normal erase"},
    {11, 14, "Erase process done with error : \"<#error>\""},
    {11, 15, "Erase process done"},
    {11, 16, "Finalizing track"},
    {11, 17, "Burn data process done with error : \"<#error>\""},
    {11, 18, "Burn data process done"},
    {11, 20, "Eject disc done"},
    {11, 21, "Eject disc error!!!"},
    {11, 22, "Load disc done"},
    {11, 23, "There is not enough space to burn this compilation onto this medium"},
    {11, 24, "Files space <#size> MByte"},
    {11, 25, "Free space onto this medium <#size> MByte"},
    {11, 26, "Starting data burn on <#medium> at <#speed> X"},
    {11, 27, "Verify Error Original FILE \"<#filename>\" MEDIUM FILE \"<#mediumfilename>\""},
    {11, 28, "Data verification completed successfully (files = <#files> - folders = <#directories>)"},
    {11, 29, "Verify ERROR!!! files = <#files> - folders = <#directories>"},
    {11, 30, "Verify in progress files = <#files> - folders = <#directories>"},
    {11, 31, "Total size <#SizeAuto>"},
    {11, 32, "Total files/folders ( <#filesdirectories> )"},
    {11, 33, "Total audio duration <#Minutes> m <#Seconds> s <#MSeconds> ms"},
    {11, 34, "There is not enough space to burn this audio files onto this medium"},
    {11, 37, "There is not enough space in temporary WAV folder to expand this audio files"},
    {11, 40, "Erase disc aborted by user"},
    {11, 41, "Audio conversion aborted by user"},
    {11, 42, "Error ( <#error> )"},
    {11, 43, "Unable to quick erase"},
    {11, 44, "Unable to normal erase"},
    {11, 45, "Unable to burn data"},
    {11, 46, "Unable to burn audio"},
    {11, 47, "Add audio files done"},
    {11, 51, "Medium is not writable"},
    {11, 52, "Medium is erasable"},
    {11, 53, "Incorrect audio medium (only CD-R, CD-RW)"},
    {11, 54, "No audio files!!!"},
    {11, 55, "Audio burning aborted by user"},
    {11, 56, "Burn audio process done with error : \"<#error>\""},
    {11, 57, "Burn audio process done"},
    {11, 58, "Erasing <#medium> at <#speed> X"},
    {11, 63, "Starting burn ISO Image file : <#file>"},
    {11, 64, "Starting build ISO image file : <#file>"},
    {11, 65, "CD/DVD/BLU RAY/HD-DVD autoplay intercepted and disabled"},
    {11, 66, "Please insert a Disc!!!"},
    {11, 67, "Click here for an HELP"},
    {11, 68, "(open web page)"},
    {11, 69, "Unable to recognize CD/DVD/BLU RAY/HD-DVD burner"},
    {11, 71, "External ASPI dll not found"},
    {11, 72,
     "WMVCORE.DLL not found!!! unable to process WMA audio files. Please install Microsoft Windows Media "
     "Redistribution Pack."},
    {11, 73, "Please insert a writable disk into Burner for checking availables write speeds"},
    {11, 74, "Wait please...checking available write speeds"},
    {11, 76, "Overburning active"},
    {11, 84,
     "Error File: \"<#filename>\" is larger than 4294967296 Bytes. Files larger than 4.2 GB are not "
     "supported."},
    {11, 86, "Building ISO Image <#size> MByte"},
    {11, 87, "Burning ISO Image <#size> MByte"},
    {11, 89, "ISO Image build with error : \"<#error>\""},
    {11, 90, "ISO Image build done"},
    {11, 91, "ISO Image burn with error : \"<#error>\""},
    {11, 92, "ISO Image burn done"},
    {11, 93, "Starting ISO Image burn on <#medium> at <#speed> X"},
    {11, 94, "Unable to burn ISO Image"},
    {11, 95, "Starting ISO Image burn on <#device>"},
    {11, 99, "Audio conversion"},
    {11, 100, "No sessions found"},
    {11, 104, "The burner reports: <#error>"},
    {11, 105, "What to do: insert a writable disc, close the tray and start again"},
    {11, 106, "What to do: the disc may be damaged or of poor quality; try a lower speed or another disc"},
    {11, 107, "What to do: this disc cannot be calibrated for writing any more; use another disc"},
    {11, 108,
     "What to do: this burner cannot write or erase this disc (write protected, closed, write-once, or of a "
     "kind it does not take); use a blank, appendable or rewritable disc it takes"},
    {11, 109, "What to do: the disc has no room left for this; use a blank disc or leave some files out"},
    {11, 110,
     "What to do: the burner stayed busy; wait until its light stops, close the tray and start again"},
    {11, 111,
     "What to do: the disc was changed or the burner was reset during the job; check its cable and start "
     "again"},
    {11, 112,
     "What to do: the burner reports a fault of its own; switch it off and on again, or use another burner"},
    {11, 113,
     "What to do: the file was moved, deleted, cut short or cannot be read; put it back or leave it out, "
     "then start "
     "again"},
    {11, 114,
     "What to do: the image file cannot be written there; choose another folder and check its free space"},
    {11, 115, "Not found: \"<#file>\""},
    {11, 116, "A job is running: \"<#command>\" was not carried out"},
    {11, 117, "A job is running: wait for its end before starting another"},
    {11, 118, "Not a list of files, left as it is: \"<#file>\""},
    {11, 119,
     "The pause between tracks is not applied in track-at-once mode (the drive writes 2 seconds between "
     "tracks)"},
    {11, 130, "Check Disc: reading every file back and comparing it with the disc's checksum list (MD5SUMS)"},
    {11, 132, "Check Disc: changed \"<#file>\" (its data differs from the checksum list)"},
    {11, 133, "Check Disc: unreadable \"<#file>\""},
    {11, 134, "Check Disc: missing \"<#file>\" (listed, but not on the disc)"},
    {11, 135, "Check Disc: not listed \"<#file>\" (on the disc, but not in the checksum list)"},
    {11, 136, "Check Disc done: every file matches the disc's checksum list (<#value> files)"},
    {11, 137,
     "Check Disc done with error: <#value> files do not match the disc's checksum list (<#files> match)"},
    {11, 138, "Check Disc: no checksum list on this disc (it was written without MD5SUMS in its root)"},
    {11, 139, "Check Disc: the checksum list MD5SUMS on this disc cannot be read"},
    {11, 140, "Check Disc: the disc holds no file system that can be checked"},
    {11, 141, "Check Disc aborted by user"},
    {11, 142,
     "The compilation holds its own MD5SUMS in the root: it is kept, and no checksum list is written"},
    {11, 143, "Check Disc: the disc holds no written session, nothing to check"},
    {11, 176,
     "What to do: connect the burner again (check its cable and power), wait until it is ready and start again"},
    {11, 177,
     "What to do: burn without the test write, or test on a CD-R, CD-RW or DVD-R in a burner that offers it"},
    {11, 150,
     "Note: \"<#filename>\" is 4 GB or larger. It is written in full, but some older systems read only the "
     "files under 4 GB of a disc's ISO 9660 view."},
    {11, 151,
     "Tip: turn on the UDF bridge in the settings, so that such systems read these files through UDF."},
    {12, 9, "Do you really want to abort data burning?"},
    {12, 11, "Added <#files> files and <#directories> folders"},
    {12, 18, "Burn audio in progress"},
    {12, 20, "\"<#file>\" converted!!!"},
    {12, 21, "Abort erasing?"},
    {12, 22, "Do you really want to abort audio conversion?"},
    {12, 27, "Do you really want to abort audio burning?"},
    {12, 34, "Do you really want to abort verifying?"},
    {12, 39, "Shutdown computer when finished"},
    {12, 47, "Audio conversion"},
    {12, 48, "CD Audio Writing"},
    {12, 49, "Erasing"},
    {12, 50, "Verifying"},
    {12, 51, "Data Writing"},
    {12, 52, "Closing Disc"},
    {13, 0, "Shutdown in progress"},
    {13, 1, "Shutdown in"},
    {13, 2, "seconds"},
    {13, 3, "Shutdown now"},
    {13, 4, "Close shutdown"},
    {14, 0, "Select mode"},
    {14, 1, "Burn Data"},
    {14, 2, "Burn Audio CD"},
    {14, 3, "Cancel"},
    {15, 0, "Total size <#SizeAuto>"},
    {15, 2, "Some files aren't AUDIO files"},
    {17, 0, "Yes"},
    {17, 1, "No"},
    {17, 2, "Cancel"},
    {17, 3, "Don't display this message again"},
    {17, 4, "Confirm Burn DATA"},
    {17, 5,
     "Burn DATA?%0D%0A%0D%0ATotal size = <#SizeAuto>%0D%0A%0D%0ATotal files/folders = <#filesdirectories>"},
    {17, 6, "Confirm Burn AUDIO"},
    {17, 8, "Confirm QUICK Erase"},
    {17, 9, "QUICK Erase?"},
    {17, 10, "Confirm NORMAL Erase"},
    {17, 11, "NORMAL Erase?"},
    {17, 12, "Send  Burner info"},
    {17, 14, "Confirm Delete Selected"},
    {17, 15, "Delete Selected items?"},
    {17, 16, "Confirm Delete All"},
    {17, 17, "Delete All items?"},
    {17, 18, "Confirm Close Disc"},
    {17, 19, "Close Disc, are you sure?"},
    {17, 20, "Confirm BURN ISO Image file"},
    {17, 21, "Burn ISO Image file%0D%0A%0D%0A<#file>%0D%0A%0D%0A?"},
    {17, 22, "Confirm BURN"},
    {17, 23, "Sessions found!!!%0D%0A%0D%0AContinue without importing session?"},
    {17, 25, "Confirm New Compilation"},
    {17, 26, "New Compilation, are you sure?"},
    {17, 27, "Confirm Burn AUDIO"},
    {17, 28,
     "Warning Some files aren't AUDIO files. Norvane will use only valid audio files, other files will be "
     "skipped. Burn AUDIO? "},
    {17, 30, "A job is running.%0D%0A%0D%0AAbort it and quit Norvane?"},
    {17, 40, "Check Disc"},
    {17, 41,
     "Read every file of the disc back and compare it with the checksum list the disc carries (MD5SUMS)"},
    {20, 1, "Volume Name"},
    {20, 2, "Burner Speed"},
    {20, 3, "Close Disc (only DATA)"},
    {20, 5, "Max"},
    {20, 6, "If \"Volume Name\" edit box is empty press here for AUTO VOLUME NAME options"},
    {23, 0, "Import Session"},
    {23, 1, "Session number"},
    {23, 3, "Import session"},
    {23, 4, "Refresh Info"},
    {23, 5, "Medium"},
    {23, 6, "Disc Free Space"},
    {23, 7, "Disc Used Space"},
    {23, 8, "Disc Total Size"},
    {23, 9, "Please insert a Disc!!!"},
    {23, 10, "Invalid Disc!!!"},
    {23, 12, "No import"},
    {23, 13, "Please select session!!!"},
    {23, 22, "Import files from session N\u00B0 <#session_number>"},
    {27, 1, "<b><#MB></b> MB"},
    {27, 2, "<b><#GB></b> GB"},
    {27, 3, "<b><#minutes></b> min"},
    {27, 4, "<b><font color=\"clRed\"><#minutes></font></b> min"},
    {27, 5, "<b><#files></b> files"},
    {27, 6, "<b><#directories></b> dirs"},
    {27, 13, "<b><#percent_data></b> % D<br><b><#percent_audio></b> % A"},
    {27, 14, "<#percent_data> % DATA - <#percent_audio> % AUDIO"},
    {27, 15, "<b><#percent_data></b> %"},
    {27, 16, "<#percent_data> %"},
    {27, 17, "<#MB> / <#current_MB> MB DATA"},
    {27, 18, "<#GB> / <#current_GB> GB DATA"},
    {27, 19, "<#minutes> / <#current_minutes> min AUDIO"},
    {27, 20, "Audio not Present"},
    {27, 21, "Audio not supported by this media"},
    {27, 22, "No writable media"},
    {27, 23, "<b>Not<br>Writable</b>"},
    {27, 24, "Not Ready"},
    {27, 25, "<b>Not<br>Ready</b>"},
};

// Reads the catalogue file at the path NORVANE_ENGLISH_INI names, apart from the copy built into
// the program, so the two can be compared separately.
TIniCatalogue EnglishFile() {
  std::string bytes;
  // EXPECT rather than ASSERT because gtest's fatal assertions work only in functions returning
  // void; after a failed read the test goes on with empty bytes, and every quoted message then
  // fails its own comparison too.
  EXPECT_TRUE(ReadFileText(NORVANE_ENGLISH_INI, bytes));
  TIniCatalogue cat;
  // LoadFromBytes takes the raw file contents, so encoding and line ends are handled as for any
  // language file.
  cat.LoadFromBytes(bytes);
  return cat;
}

// Each quoted text must match three ways: the file, the built-in English catalogue, and the
// decoded text GetMessageText hands to callers.
TEST(CatalogueCoverage, EnglishFileHoldsEveryQuotedMessage) {
  const TIniCatalogue file = EnglishFile();
  // The languages folder does not exist, so no language file can be found and the built-in English
  // catalogue answers every lookup.
  TMessageCatalogue builtIn("/nonexistent/");
  for (const auto& m : kQuoted) {
    // Plain decimal strings with no padding, the form section headers and keys have in the file.
    const std::string section = std::to_string(m.Section), id = std::to_string(m.Id);
    // The streamed section and id name the failing entry, since the same line runs for every
    // entry.
    EXPECT_EQ(file.Read(section, id), m.Text) << m.Section << "/" << m.Id;
    // Checked apart from the file so that a built-in copy that has drifted from it fails on its
    // own line.
    EXPECT_EQ(builtIn.EnglishCatalogue().Read(section, id), m.Text)
        << "built-in " << m.Section << "/" << m.Id;
    // GetMessageText returns decoded text, so the expected value is decoded too; for 17/21 each
    // "%0D%0A" turns into CR LF before the comparison.
    EXPECT_EQ(builtIn.GetMessageText(m.Section, m.Id), TMessageCatalogue::DecodeMessageEscapes(m.Text));
  }
}

// Texts from the reserved catalogue in section 0, a text checked only by its beginning, and
// captions checked only for being there, none of which kQuoted can list in full.
TEST(CatalogueCoverage, ReservedCatalogueAndPartlyQuotedTexts) {
  TMessageCatalogue c("/nonexistent/");
  // The trailing blank belongs to 0/0; 0/3 holds the same words without it.
  EXPECT_EQ(c.GetMessageText(0, 0), "Norvane DVD Burning ");
  EXPECT_EQ(c.GetMessageText(0, 3), "Norvane DVD Burning");
  // 11/75 begins with two line breaks and asks this question.
  const std::string overburn = c.EnglishCatalogue().Read("11", "75");
  // rfind with start position 0 can match only at the very start, so the result is 0 exactly when
  // the text begins with this prefix; what follows it is not checked.
  EXPECT_EQ(overburn.rfind("%0D%0A%0D%0ADo you want to try OVERBURN writing at your own risk?", 0), 0u);
  // Every caption the main window and the capacity display take exists.
  for (int id : {0,  2,  4,  6,  8,  10, 12, 14, 20, 22, 24, 28, 30, 32, 34, 36, 38, 40, 42,
                 46, 48, 50, 52, 54, 56, 58, 66, 68, 70, 82, 83, 84, 85, 86, 89, 90, 91, 92}) {
    // An empty result is taken as missing, so a key that is present but has an empty value fails
    // as well.
    EXPECT_FALSE(c.EnglishCatalogue().Read("2", std::to_string(id)).empty()) << "2/" << id;
  }
  // Ids 26 to 32 of section 27, both ends included; with no streamed message a failure names only
  // the line, not the id.
  for (int id = 26; id <= 32; ++id) EXPECT_FALSE(c.EnglishCatalogue().Read("27", std::to_string(id)).empty());
  for (int id = 0; id <= 5; ++id) EXPECT_FALSE(c.EnglishCatalogue().Read("8", std::to_string(id)).empty());
  // Section 17 ids 0 to 28, both ends included, except 24.
  for (int id = 0; id <= 28; ++id) {
    if (id == 24) continue;  // no confirmation uses it
    EXPECT_FALSE(c.EnglishCatalogue().Read("17", std::to_string(id)).empty()) << "17/" << id;
  }
}

}  // namespace
}  // namespace norvane
