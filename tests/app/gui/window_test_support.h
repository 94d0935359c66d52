// What the main-window job tests share: the virtual drives they run on, a
// fixture with a window of their own folders on a chosen drive, and a wait
// for lines of the main log.
#pragma once

#include <gtest/gtest.h>

#include <QStringList>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "app/gui/main_window.h"

namespace norvane::test {

// Runs the event loop until the main log holds text `times` times; false
// when the time runs out first.
bool WaitForLog(TFormMasterNVX& window, const QString& text, int times = 1, int ms = 120000);

// Points the virtual recorder's library at a drive list. `writeList` gets
// a fresh folder of this process (named after `name`, removed when the
// process ends), may put disc folders and fault rules in it, and returns
// the list's text. The library reads the list once per process: under
// CTest every test runs in a process of its own. Returns the folder.
std::filesystem::path UseVirtualDrives(const std::string& name,
                                       const std::function<std::string(const std::filesystem::path&)>& writeList);

// The write speed (kB/s) of the last SET CD SPEED and of the last SET
// STREAMING sent before the first WRITE (10) of a drive's command record;
// -1 when none.
struct TAsked {
  long CdSpeed = -1, Streaming = -1;
};
TAsked AskedBeforeFirstWrite(const std::filesystem::path& record);

// Picks "<factor> X" from the window's speed list, as a user does after
// opening it.
void PickSpeed(TFormMasterNVX& window, int factor);

// A window of its own folders (Dir/program, home Dir) that records every
// question (answered Yes) and message.
class TWindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts a window and picks the drive with this letter from the drive
  // list, with short engine waits.
  std::unique_ptr<TFormMasterNVX> Open(char letter);
  void Add(TFormMasterNVX& window, std::initializer_list<std::filesystem::path> paths);

  std::filesystem::path Dir;
  TMainWindowOptions Options;
  QStringList Asked, Texts, Messages;
};

}  // namespace norvane::test
