// Help > Drive Self-Test: the check `norvane-cli selftest` runs, read only,
// on the selected drive. It runs on a thread of its own with its own drive
// object, so the window stays responsive; while it runs, the jobs that
// would send the drive commands wait. Its outcome and the report's path are
// shown, and written to the log, when it ends.
#include <QAction>
#include <QApplication>
#include <QMetaObject>
#include <chrono>

#include "app/gui/main_window.h"
#include "engine/data/self_test.h"

namespace norvane {

namespace {

// The action's caption and hint, the outcomes (section 17); 64 says where
// the file for the user to send is.
constexpr int kTextCaption = 90;
constexpr int kTextHint = 91;
constexpr int kTextPassed = 92;
constexpr int kTextFailedAt = 93;
constexpr int kTextSavedTo = 64;

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

void TFormMasterNVX::BuildSelfTestAction() {
  auto* action = new QAction(this);
  action->setObjectName(QStringLiteral("ActionSelfTest"));
  Actions_.insert(action->objectName(), action);
  connect(action, &QAction::triggered, this, [this] { ActionSelfTest(); });
}

void TFormMasterNVX::ApplySelfTestTexts() {
  QAction* action = Actions_.value(QStringLiteral("ActionSelfTest"));
  if (action == nullptr) return;
  action->setText(Text(17, kTextCaption));
  action->setToolTip(Text(17, kTextHint));
  action->setStatusTip(Text(17, kTextHint));
}

void TFormMasterNVX::ActionSelfTest() {
  if (RefuseWhileJob()) return;
  if (!DriveSelected_) {
    ShowMessageOnTop(Text(11, 66));
    return;
  }
  if (SelfTestThread_.joinable()) SelfTestThread_.join();
  SelfTestRunning_ = true;
  UpdateJobActions();
  Actions_.value(QStringLiteral("ActionSelfTest"))->setEnabled(false);
  QApplication::setOverrideCursor(Qt::BusyCursor);
  const bool library = !Device_->UsePassThrough();
  const std::string libraryPath = Device_->LibraryPath();
  const char letter = Device_->DriveLetter();
  const std::string folder = Options_.Folders.CacheFolder.empty() ? data::DefaultSelfTestFolder()
                                                                  : Options_.Folders.CacheFolder;
  QPointer<TFormMasterNVX> window(this);
  SelfTestThread_ = std::thread([window, library, libraryPath, letter, folder] {
    data::VAZERidovaDav burner;
    data::TSelfTestResult result;
    std::string path, error;
    const auto when = std::chrono::system_clock::now();
    if (burner.InitializeDevices(library, libraryPath, "") && burner.SelectDriveLetter(letter) == 1) {
      (void)WaitOutAttention(burner.Device(), 10);
      result = data::RunSelfTest(burner, {});
      path = data::SaveSelfTestReport(result, folder, when, error);
    } else {
      result.FailedStep = "inquiry";
      error = "the drive does not answer";
    }
    QMetaObject::invokeMethod(
        qApp,
        [window, result, path, error] {
          if (window) window->SelfTestDone(result, path, error);
        },
        Qt::QueuedConnection);
  });
}

void TFormMasterNVX::SelfTestDone(const data::TSelfTestResult& result, const std::string& path,
                                  const std::string& error) {
  if (SelfTestThread_.joinable()) SelfTestThread_.join();
  SelfTestRunning_ = false;
  QApplication::restoreOverrideCursor();
  Actions_.value(QStringLiteral("ActionSelfTest"))->setEnabled(true);
  UpdateJobActions();
  QString text = result.Passed()
                     ? Text(17, kTextPassed)
                     : Q(Catalogue_.GetMessageTextParams(17, kTextFailedAt, {{"<#value>", result.FailedStep}}));
  if (!path.empty())
    text += Q(Catalogue_.GetMessageTextParams(17, kTextSavedTo, {{"<#file>", path}}));
  else if (!error.empty())
    text += QStringLiteral("\n\n") + Q(error);
  AddLog(text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")));
  Trace(QStringLiteral("selftest: ") + (result.Passed() ? QStringLiteral("passed") : Q(result.FailedStep)));
  ShowMessageOnTop(text);
}

}  // namespace norvane
