// norvane: the desktop program. A second start hands its parameters to the
// running one and exits; the first runs the main window.
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "app/compilation/command_handoff.h"
#include "app/gui/main_window.h"
#include "app/gui/single_instance.h"
#include "app/gui/theme_icons.h"

namespace {

int g_signalPipe[2] = {-1, -1};

void OnTerminate(int) {
  const char c = 1;
  (void)!::write(g_signalPipe[1], &c, 1);
}

}  // namespace

int main(int argc, char** argv) {
  // Answered before anything else: no display, no window, no running
  // instance is asked.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("norvane %s\n", NORVANE_VERSION);
    return 0;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Norvane"));
  // The task bar shows the desktop entry's name; a display name would be
  // appended by Qt to every window caption, which has its own title.
  QApplication::setDesktopFileName(QStringLiteral("norvane"));
  QApplication::setWindowIcon(norvane::ProgramIcon());
  // Relative paths are taken against this process's working folder, also
  // when they go to a running instance that works elsewhere.
  std::vector<std::string> given;
  for (const QString& a : QApplication::arguments().mid(1)) given.push_back(a.toStdString());
  // An ISO image opened from the file manager is offered for burning.
  const std::vector<std::string> resolved =
      norvane::ImageArgumentsAsCommand(norvane::ResolveArguments(given, QDir::currentPath().toStdString()),
                                       norvane::TListFilePolicy::ForProcess().DeletableFolders.front());
  QStringList arguments;
  for (const std::string& a : resolved) arguments << QString::fromStdString(a);
  const QString imageList =
      resolved.size() == 2 && resolved[0] == "BISO" && given.size() == 1 ? arguments[1] : QString();

  norvane::TSingleInstance instance;
  const bool primary = instance.TryLock();
  if (!primary && (arguments.isEmpty() || arguments.first() != QStringLiteral("INSTALLATION"))) {
    if (!norvane::TSingleInstance::HandOver(arguments)) {
      if (!imageList.isEmpty()) QFile::remove(imageList);
      std::fprintf(stderr,
                   "norvane: the running Norvane did not take the items (too many at once, or it does not "
                   "answer)\n");
      return 1;
    }
    return 0;
  }
  // A second full instance (INSTALLATION) leaves the running one's socket
  // alone: hand-offs keep reaching the first.
  if (primary) instance.Listen();

  norvane::TMainWindowOptions options;
  options.Folders = norvane::TAppFolders::ForRunningProgram();
  options.TraceFile = qEnvironmentVariable("NORVANE_TRACE_FILE");
  norvane::TFormMasterNVX window(options);
  QObject::connect(&instance, &norvane::TSingleInstance::ActivateRequested, &window,
                   [&window] { window.ActivateFromHandOff(); });
  QObject::connect(&instance, &norvane::TSingleInstance::ArgumentsReceived, &window,
                   [&window](const QStringList& args) { window.HandleArguments(args); });

  // A termination request closes the window the normal way, so settings are
  // saved and temporary files cleaned as on Exit. During a job the job is
  // aborted first and the program ends once the job's end was handled.
  QObject::connect(&window, &norvane::TFormMasterNVX::ClosedAfterJob, &app, [] { QApplication::quit(); });
  if (::pipe(g_signalPipe) == 0) {
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
      char c = 0;
      (void)!::read(g_signalPipe[0], &c, 1);
      if (window.CloseOnTermination()) QApplication::quit();
    });
    std::signal(SIGTERM, OnTerminate);
    std::signal(SIGINT, OnTerminate);
  }

  window.Start(arguments);
  // For the documentation: a picture of the window once it has settled.
  const QString screenshot = qEnvironmentVariable("NORVANE_SCREENSHOT");
  if (!screenshot.isEmpty()) {
    QTimer::singleShot(2000, &window, [&window, screenshot] {
      window.grab().save(screenshot);
      // Nobody is there to answer questions about the compilation shown.
      if (window.CloseOnTermination()) QApplication::quit();
    });
  }
  return QApplication::exec();
}
