/*
 * Connects the main window to desktop services over D-Bus: the session manager, for holding off
 * automount; logind, for a sleep lock kept while a job holds the drive; launcher-entry signals
 * that show job progress; notifications shown when the window is inactive; and UDisks2, for
 * unmounting a node. TDesktopBus opens its own named session and system connections and closes
 * them in its destructor. Inhibit and lock requests are asynchronous, with pending and wanted
 * flags so that a reply arriving after the wish has changed is undone or dropped. Unmount blocks
 * on its calls. A job runs from JobStarted through JobProgress to JobEnded.
 */
#include "app/gui/desktop_bus.h"

#include <QApplication>
#include <QCheckBox>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QTextDocumentFragment>
#include <QVariantMap>
#include <QWidget>
#include <algorithm>

namespace norvane {

namespace {

// The session manager's inhibit flag for automatic mounting (and the
// opening of what was mounted).
constexpr uint kInhibitAutomount = 16;

const QString kSessionManager = QStringLiteral("org.gnome.SessionManager");
const QString kSessionManagerPath = QStringLiteral("/org/gnome/SessionManager");
const QString kLogind = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kLogindManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kNotifications = QStringLiteral("org.freedesktop.Notifications");
const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kLauncherEntry = QStringLiteral("com.canonical.Unity.LauncherEntry");

// Tries the given address, then the environment variable, then the runtime directory's socket. It
// returns empty when none of these gives an address, and Connect then opens nothing.
QString SessionAddress(const QString& given) {
  if (!given.isEmpty()) return given;
  const QString env = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
  if (!env.isEmpty()) return env;
  // Where systemd's user session puts the bus when nobody exported it.
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus")))
    return QStringLiteral("unix:path=") + runtime + QStringLiteral("/bus");
  return {};
}

// Never empty: without a given address or environment variable it falls back to the fixed system
// socket path.
QString SystemAddress(const QString& given) {
  if (!given.isEmpty()) return given;
  const QString env = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
  return env.isEmpty() ? QStringLiteral("unix:path=/var/run/dbus/system_bus_socket") : env;
}

// A connection of this object alone: the buses may differ from the
// process's default ones, and it goes with the object.
QDBusConnection Connect(const QString& address, const QString& name) {
  if (address.isEmpty()) return QDBusConnection(name);
  return QDBusConnection::connectToBus(address, name);
}

// Handles a reply on this object's thread; the watcher goes with it.
template <typename Handler>
void OnReply(QObject* owner, const QDBusPendingCall& call, Handler handler) {
  // The watcher is a child of the owner, and the owner is also the connection's context, so the
  // handler never runs after the owner is gone. deleteLater defers the deletion, so the handler
  // can still use the watcher.
  auto* watcher = new QDBusPendingCallWatcher(call, owner);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, owner,
                   [watcher, handler = std::move(handler)] {
                     watcher->deleteLater();
                     handler(*watcher);
                   });
}

}  // namespace

QString LauncherEntryPath() {
  // Docks match the entry by its application, not by the path; a fixed
  // number keeps the path the same in every run.
  uint32_t hash = 2166136261u;
  // XORs each byte of kLauncherAppUri into the running value and then multiplies, so the result
  // depends only on that string and not on the process.
  for (const char* p = kLauncherAppUri; *p != '\0'; ++p)
    hash = (hash ^ static_cast<unsigned char>(*p)) * 16777619u;
  return QStringLiteral("/com/canonical/unity/launcherentry/%1").arg(hash);
}

// Notification bodies may carry markup, so the plain text is escaped. The ampersand goes first so
// the entities added for < and > are not escaped a second time.
QString NotificationBody(const QString& html) {
  QString text = QTextDocumentFragment::fromHtml(html).toPlainText().trimmed();
  text.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
  text.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
  text.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
  return text;
}

// The connection names carry this object's address, so two instances never share a named
// connection; the destructor disconnects them by these names.
TDesktopBus::TDesktopBus(const TDesktopBusAddresses& addresses, QWidget* window)
    : QObject(window),
      Window_(window),
      SessionName_(QStringLiteral("norvane-session-%1").arg(reinterpret_cast<quintptr>(this))),
      SystemName_(QStringLiteral("norvane-system-%1").arg(reinterpret_cast<quintptr>(this))),
      Session_(Connect(SessionAddress(addresses.Session), SessionName_)),
      System_(Connect(SystemAddress(addresses.System), SystemName_)) {
  setObjectName(QStringLiteral("DesktopBus"));
}

// Gives back the automount inhibit, hides launcher progress and closes the sleep lock while the
// connections are still up, and only then disconnects them.
TDesktopBus::~TDesktopBus() {
  if (Cookie_ && Session_.isConnected()) {
    Session_.send(QDBusMessage::createMethodCall(kSessionManager, kSessionManagerPath, kSessionManager,
                                                 QStringLiteral("Uninhibit"))
                  << *Cookie_);
  }
  if (JobRunning_) SendLauncherProgress(0, false);
  SleepLock_ = QDBusUnixFileDescriptor();
  QDBusConnection::disconnectFromBus(SessionName_);
  QDBusConnection::disconnectFromBus(SystemName_);
}

// --- automount ------------------------------------------------------------

bool TDesktopBus::AutomountInhibitAvailable() const {
  if (!Session_.isConnected()) return false;
  const QDBusConnectionInterface* bus = Session_.interface();
  return bus != nullptr && bus->isServiceRegistered(kSessionManager).value();
}

void TDesktopBus::AutomountInhibit(bool on, const QString& reason) {
  // Records the latest wish so that a reply arriving later can tell whether it is still wanted.
  AutomountWanted_ = on;
  if (!on) {
    if (!Cookie_) return;
    Session_.send(QDBusMessage::createMethodCall(kSessionManager, kSessionManagerPath, kSessionManager,
                                                 QStringLiteral("Uninhibit"))
                  << *Cookie_);
    Cookie_.reset();
    return;
  }
  // Already held or asked for: the answer on its way settles it.
  if (Cookie_ || AutomountPending_ || !AutomountInhibitAvailable()) return;
  // The session manager ties the inhibitor to a window where it has one.
  uint xid = 0;
  // A window id is passed only on X11; on other platforms 0 goes out.
  if (Window_ && QGuiApplication::platformName() == QLatin1String("xcb"))
    xid = static_cast<uint>(Window_->window()->winId());
  QDBusMessage call = QDBusMessage::createMethodCall(kSessionManager, kSessionManagerPath, kSessionManager,
                                                     QStringLiteral("Inhibit"));
  call << QStringLiteral("norvane") << xid << reason << kInhibitAutomount;
  AutomountPending_ = true;
  OnReply(this, Session_.asyncCall(call), [this](QDBusPendingCallWatcher& w) {
    // A failure is reported only while the inhibit is still wanted. A cookie that arrives after it
    // was turned off is given straight back.
    AutomountPending_ = false;
    const QDBusPendingReply<uint> reply = w;
    if (reply.isError()) {
      if (AutomountWanted_ && OnAutomountFailed) OnAutomountFailed(reply.error().message());
      return;
    }
    if (!AutomountWanted_) {
      // Turned off while the answer was on its way.
      Session_.send(QDBusMessage::createMethodCall(kSessionManager, kSessionManagerPath, kSessionManager,
                                                   QStringLiteral("Uninhibit"))
                    << reply.value());
      return;
    }
    Cookie_ = reply.value();
    if (OnAutomountInhibited) OnAutomountInhibited();
  });
}

// --- jobs -------------------------------------------------------------------

void TDesktopBus::JobStarted(const QString& name, bool holdsDrive) {
  // Only the first call of a job resets the name and percent. Percent_ is set to -1 so that
  // JobProgress(0) differs from it and shows the launcher bar at zero.
  if (!JobRunning_) {
    JobRunning_ = true;
    JobName_ = name;
    Percent_ = -1;
    JobProgress(0);
  }
  // Later calls may still ask for the lock when a later step of the job holds the drive.
  if (holdsDrive && !LockWanted_) {
    LockWanted_ = true;
    TakeSleepLock(name);
  }
}

void TDesktopBus::JobProgress(int percent) {
  // A repeated percent sends nothing. Values are clamped, so 150 is shown as 100.
  if (!JobRunning_ || percent == Percent_) return;
  Percent_ = std::clamp(percent, 0, 100);
  SendLauncherProgress(Percent_ / 100.0, true);
}

void TDesktopBus::JobOutcome(const QString& text, bool success) {
  // Notifies only when neither the main window nor any window below it is active.
  if (!Session_.isConnected() || WindowActive()) return;
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("norvane"));
  // A failed disc stays on screen until the user has seen it.
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(success ? 1 : 2));
  QDBusMessage call = QDBusMessage::createMethodCall(kNotifications, kNotificationsPath, kNotifications,
                                                     QStringLiteral("Notify"));
  // Arguments in the order Notify takes them: app name, 0 to make a new notification, icon,
  // summary (the job name, or the app name when none), body, no actions, hints, and -1 for the
  // server's default timeout.
  call << QStringLiteral("Norvane") << uint(0) << QStringLiteral("norvane")
       << (JobName_.isEmpty() ? QStringLiteral("Norvane") : JobName_) << NotificationBody(text)
       << QStringList() << hints << int(-1);
  Session_.send(call);
}

void TDesktopBus::JobEnded() {
  // The lock is dropped even when no job was marked running, and a lock reply still on its way is
  // then discarded.
  LockWanted_ = false;
  // Closing the descriptor is what gives the lock back.
  SleepLock_ = QDBusUnixFileDescriptor();
  if (!JobRunning_) return;
  JobRunning_ = false;
  // A job that never reported progress ends at 0, and the bar is hidden.
  SendLauncherProgress(Percent_ < 0 ? 0 : Percent_ / 100.0, false);
  Percent_ = -1;
  JobName_.clear();
}

bool TDesktopBus::WindowActive() const {
  // The job's own window belongs to the main window too.
  for (const QWidget* w = QApplication::activeWindow(); w != nullptr; w = w->parentWidget())
    if (w == Window_) return true;
  return false;
}

void TDesktopBus::SendLauncherProgress(double progress, bool visible) {
  if (!Session_.isConnected()) return;
  QDBusMessage signal =
      QDBusMessage::createSignal(LauncherEntryPath(), kLauncherEntry, QStringLiteral("Update"));
  QVariantMap properties;
  properties.insert(QStringLiteral("progress"), progress);
  properties.insert(QStringLiteral("progress-visible"), visible);
  signal << QString::fromLatin1(kLauncherAppUri) << properties;
  Session_.send(signal);
}

void TDesktopBus::TakeSleepLock(const QString& reason) {
  // The lock is a descriptor logind hands over: a bus that cannot pass one
  // cannot hold it.
  if (!System_.isConnected() ||
      !(System_.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing))
    return;
  // Holds at most one lock: a request in flight or a held descriptor stops a second one.
  if (LockPending_ || SleepLock_.isValid()) return;
  QDBusMessage call =
      QDBusMessage::createMethodCall(kLogind, kLogindPath, kLogindManager, QStringLiteral("Inhibit"));
  // Blocks sleep, idle and shutdown until the descriptor is closed.
  call << QStringLiteral("sleep:idle:shutdown") << QStringLiteral("Norvane") << reason
       << QStringLiteral("block");
  // Not interactive: logind must not ask for a password in the middle of a burn.
  call.setInteractiveAuthorizationAllowed(false);
  LockPending_ = true;
  OnReply(this, System_.asyncCall(call), [this](QDBusPendingCallWatcher& w) {
    LockPending_ = false;
    const QDBusPendingReply<QDBusUnixFileDescriptor> reply = w;
    // Without logind (or refused) the job goes on as before.
    if (reply.isError() || !LockWanted_) return;
    SleepLock_ = reply.value();
  });
}

// Looks for the bus among the children of the parent's top-level window. The box is disabled, with
// whyNot as its tooltip, only when a bus is found and the session manager is missing; with no bus
// found it is left as it is.
void ExplainAutomountInhibit(QCheckBox* box, const QString& whyNot, QWidget* parent) {
  box->setObjectName(QStringLiteral("CheckBoxInterceptAutoplay"));
  const auto* bus = parent == nullptr ? nullptr : parent->window()->findChild<TDesktopBus*>();
  if (bus == nullptr || bus->AutomountInhibitAvailable()) return;
  box->setEnabled(false);
  box->setToolTip(whyNot);
}

// --- unmounting ---------------------------------------------------------------

namespace {

constexpr const char* kUDisks = "org.freedesktop.UDisks2";

// A byte-string property ("ay", NUL-terminated) as text.
QString ByteString(const QVariant& value) {
  // Trailing NULs are cut, so "/dev/sr0" followed by a NUL compares equal to "/dev/sr0".
  QByteArray bytes = value.toByteArray();
  while (bytes.endsWith('\0')) bytes.chop(1);
  return QString::fromLocal8Bit(bytes);
}

}  // namespace

bool TDesktopBus::UnmountAvailable() const {
  return System_.isConnected() && System_.interface() != nullptr &&
         System_.interface()->isServiceRegistered(QString::fromLatin1(kUDisks)).value();
}

// Blocks the caller on both calls. Each false return sets error.
bool TDesktopBus::Unmount(const QString& node, QString& error) {
  error.clear();
  if (!UnmountAvailable()) {
    error = QStringLiteral("UDisks2 is not running");
    return false;
  }
  // The block object of the node: the one whose Device or PreferredDevice
  // names it, and which carries a filesystem.
  const QDBusMessage list =
      System_.call(QDBusMessage::createMethodCall(QString::fromLatin1(kUDisks), QStringLiteral("/org/freedesktop/UDisks2"),
                                                  QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                                  QStringLiteral("GetManagedObjects")),
                   QDBus::Block, 30000);
  if (list.type() != QDBusMessage::ReplyMessage || list.arguments().isEmpty()) {
    error = list.errorMessage().isEmpty() ? QStringLiteral("UDisks2 did not list its devices") : list.errorMessage();
    return false;
  }
  QString found;
  // The reply maps each object path to a map of interface name to properties. Every begin must be
  // matched by its end, or reading the next entry goes wrong.
  const QDBusArgument objects = list.arguments().at(0).value<QDBusArgument>();
  objects.beginMap();
  while (!objects.atEnd()) {
    objects.beginMapEntry();
    QDBusObjectPath path;
    objects >> path;
    bool matches = false, hasFilesystem = false;
    objects.beginMap();
    while (!objects.atEnd()) {
      objects.beginMapEntry();
      QString name;
      QVariantMap properties;
      objects >> name >> properties;
      objects.endMapEntry();
      if (name == QStringLiteral("org.freedesktop.UDisks2.Block"))
        matches = ByteString(properties.value(QStringLiteral("Device"))) == node ||
                  ByteString(properties.value(QStringLiteral("PreferredDevice"))) == node;
      if (name == QStringLiteral("org.freedesktop.UDisks2.Filesystem")) hasFilesystem = true;
    }
    objects.endMap();
    objects.endMapEntry();
    // A node that matches but has no Filesystem interface is skipped, and the first object that
    // has both is kept.
    if (matches && hasFilesystem && found.isEmpty()) found = path.path();
  }
  objects.endMap();
  if (found.isEmpty()) {
    error = QStringLiteral("UDisks2 knows no filesystem on ") + node;
    return false;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kUDisks), found,
                                                     QStringLiteral("org.freedesktop.UDisks2.Filesystem"),
                                                     QStringLiteral("Unmount"));
  // Unmount takes an options map, and an empty map asks for no options.
  call << QVariantMap();
  // The user may be asked for a password by the desktop meanwhile.
  const QDBusMessage reply = System_.call(call, QDBus::Block, 120000);
  if (reply.type() == QDBusMessage::ReplyMessage) return true;
  // Falls back to the error name when the error has no message.
  error = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
  return false;
}

}  // namespace norvane
