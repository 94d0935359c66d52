// The desktop's services over D-Bus: the session manager's automount
// inhibitor while the program intercepts autoplay, logind's sleep and
// shutdown lock while a job works on a disc, the launcher's progress bar
// (the LauncherEntry signal docks and Plasma read) and a notification at
// the end of a job the user is not watching. Every service is optional:
// where a bus or a service is missing the program carries on without it.
#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

class QCheckBox;
class QWidget;

namespace norvane {

// Where the buses are. An empty address is looked up as libdbus does:
// DBUS_SESSION_BUS_ADDRESS (or the user's $XDG_RUNTIME_DIR/bus) and
// DBUS_SYSTEM_BUS_ADDRESS (or the standard system socket).
struct TDesktopBusAddresses {
  QString Session;
  QString System;
};

// The launcher entry's application and its object path.
inline constexpr const char* kLauncherAppUri = "application://norvane.desktop";
QString LauncherEntryPath();

// Plain text for a notification body from a line of the HTML log; markup
// characters are escaped, as servers that render markup expect.
QString NotificationBody(const QString& html);

class TDesktopBus : public QObject {
  Q_OBJECT
 public:
  // `window` is the main window: a notification is left out while it or
  // one of its windows is active, and it names the inhibitor's window.
  TDesktopBus(const TDesktopBusAddresses& addresses, QWidget* window);
  ~TDesktopBus() override;

  // --- automount ----------------------------------------------------------
  // A session manager that can stop the desktop from mounting and opening
  // discs is on the session bus.
  bool AutomountInhibitAvailable() const;
  // Asks for the inhibitor (on) or gives it back (off); `reason` is shown
  // by the desktop. Nothing happens where the service is missing.
  void AutomountInhibit(bool on, const QString& reason = {});
  bool AutomountInhibited() const { return Cookie_.has_value(); }
  // The session manager granted the inhibitor, or refused it (its error).
  std::function<void()> OnAutomountInhibited;
  std::function<void(const QString& error)> OnAutomountFailed;

  // --- jobs ---------------------------------------------------------------
  // A job (named for the desktop) began; `holdsDrive`: it writes, erases or
  // reads a disc, so sleep, idle and shutdown wait until JobEnded. A job
  // that goes on as another (a burn's verification) keeps the lock.
  void JobStarted(const QString& name, bool holdsDrive);
  void JobProgress(int percent);
  // The job's outcome: a notification when the user is not looking at the
  // program's windows.
  void JobOutcome(const QString& text, bool success);
  // Nothing of the job runs any longer: the lock goes, the launcher's
  // progress is hidden.
  void JobEnded();
  bool SleepLockHeld() const { return SleepLock_.isValid(); }

  // --- unmounting ---------------------------------------------------------
  // UDisks2 answers on the system bus: a mounted disc can be unmounted the
  // way the desktop's file manager does it.
  bool UnmountAvailable() const;
  // Asks UDisks2 to unmount the filesystem of the block device `node`
  // (/dev/sr0). Waits for the answer; false with `error` when there is no
  // such filesystem or UDisks2 refused (busy, not authorised).
  bool Unmount(const QString& node, QString& error);

 private:
  bool WindowActive() const;
  void SendLauncherProgress(double progress, bool visible);
  void TakeSleepLock(const QString& reason);

  QPointer<QWidget> Window_;
  QString SessionName_, SystemName_;
  QDBusConnection Session_, System_;
  // Automount: what the settings want, the cookie the session manager gave,
  // and whether an answer is awaited.
  bool AutomountWanted_ = false;
  bool AutomountPending_ = false;
  std::optional<uint> Cookie_;
  // Jobs: the running job's name, its last percentage sent, and the lock.
  bool JobRunning_ = false;
  bool LockWanted_ = false;
  bool LockPending_ = false;
  QString JobName_;
  int Percent_ = -1;
  QDBusUnixFileDescriptor SleepLock_;
};

// The settings window's autoplay check box: turned off, with `whyNot` as
// its tooltip, when the window's desktop bus has no session manager that
// can hold automount back.
void ExplainAutomountInhibit(QCheckBox* box, const QString& whyNot, QWidget* parent);

}  // namespace norvane
