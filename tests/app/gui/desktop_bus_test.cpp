// The desktop services the window uses over D-Bus, against message buses
// of the test's own (dbus-daemon) and a small stand-in desktop that owns
// the session manager, logind and the notification server and records
// what it is asked and what the launcher is told.
#include "app/gui/desktop_bus.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QDialog>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <QVariantMap>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "app/gui/main_window.h"
#include "app/jobs/progress_window.h"
#include "tests/app/gui/window_test_support.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;

// Runs the event loop until `done` holds; false when the time runs out.
bool WaitFor(const std::function<bool()>& done, int ms = 20000) {
  // Between checks the loop lets Qt handle pending events, including D-Bus replies and signals,
  // for up to 20 ms, then sleeps 2 ms so polling does not spin.
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

// A message bus of its own: dbus-daemon with a configuration that starts
// no services, so only what the test puts on it is there.
class TPrivateBus {
 public:
  explicit TPrivateBus(const fs::path& dir) {
    const fs::path config = dir / "bus.conf";
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
           "<auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    // --nofork keeps the daemon a child of this QProcess so kill ends it. --print-address makes
    // its first stdout line the bus address.
    Daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--config-file=") + QString::fromStdString(config.string()),
                   QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    // If the daemon does not start, Address_ stays empty, which the fixture's SetUp asserts
    // against.
    if (!Daemon_.waitForStarted(10000)) return;
    // Waits until a whole line has arrived, since the address may come in pieces.
    while (!Daemon_.canReadLine() && Daemon_.waitForReadyRead(10000)) {
    }
    Address_ = QString::fromUtf8(Daemon_.readLine()).trimmed();
  }
  ~TPrivateBus() {
    Daemon_.kill();
    Daemon_.waitForFinished(5000);
  }
  QString Address() const { return Address_; }

 private:
  QProcess Daemon_;
  QString Address_;
};

struct TCall {
  QString Bus;  // "session" or "system"
  QString Path, Interface, Member;
  QVariantList Args;
};

// A call's arguments as text, for messages that name them.
std::string Joined(const QVariantList& args) {
  QStringList texts;
  for (const QVariant& a : args) texts << a.toString();
  return texts.join(QLatin1Char('|')).toStdString();
}

// Progress stays -1 when an Update signal did not carry a progress property.
struct TLauncherUpdate {
  QString Path, Uri;
  double Progress = -1;
  bool Visible = false;
};

// Declared ahead because TService keeps a reference to the desktop that answers for it.
class TStandInDesktop;

// One object path of the stand-in desktop.
class TService : public QDBusVirtualObject {
 public:
  TService(TStandInDesktop& desktop, QString bus) : Desktop_(desktop), Bus_(std::move(bus)) {}
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;
  // An empty introspection; the window calls methods by name and does not introspect.
  QString introspect(const QString&) const override { return {}; }

 private:
  TStandInDesktop& Desktop_;
  QString Bus_;
};

// The desktop's services on the two buses. Calls are answered as the real
// services answer them; each sleep lock is the write end of a pipe, so a
// lock given back is a pipe whose read end sees its end.
class TStandInDesktop : public QObject {
  Q_OBJECT
 public:
  // Chooses which services are registered; all default to on, and a test turns one off to simulate
  // a desktop without it.
  struct TOffer {
    bool SessionManager = true;
    bool Logind = true;
    bool Notifications = true;
  };

  // The two connection names must differ and match those passed to disconnectFromBus in the
  // destructor.
  TStandInDesktop(const QString& session, const QString& system, TOffer offer) {
    Session_ = QDBusConnection::connectToBus(session, QStringLiteral("stand-in-session"));
    System_ = QDBusConnection::connectToBus(system, QStringLiteral("stand-in-system"));
    // Registers the object path first, then claims the well-known name, so a caller that finds the
    // name finds the object. Services_ owns each TService, keeping the registered pointer valid
    // for the desktop's lifetime.
    auto serve = [this](QDBusConnection& bus, const QString& busName, const QString& service,
                        const QString& path) {
      Services_.push_back(std::make_unique<TService>(*this, busName));
      EXPECT_TRUE(bus.registerVirtualObject(path, Services_.back().get())) << path.toStdString();
      EXPECT_TRUE(bus.registerService(service)) << service.toStdString();
    };
    if (offer.SessionManager)
      serve(Session_, QStringLiteral("session"), QStringLiteral("org.gnome.SessionManager"),
            QStringLiteral("/org/gnome/SessionManager"));
    if (offer.Notifications)
      serve(Session_, QStringLiteral("session"), QStringLiteral("org.freedesktop.Notifications"),
            QStringLiteral("/org/freedesktop/Notifications"));
    if (offer.Logind)
      serve(System_, QStringLiteral("system"), QStringLiteral("org.freedesktop.login1"),
            QStringLiteral("/org/freedesktop/login1"));
    // Subscribes to the launcher's Update broadcast from any sender and any path; the window's
    // progress reports arrive in LauncherUpdate.
    EXPECT_TRUE(Session_.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                 QStringLiteral("Update"), this, SLOT(LauncherUpdate(QDBusMessage))));
  }

  // Closing the read ends first ends the pipes, then both named connections are dropped.
  ~TStandInDesktop() override {
    for (int fd : LockReadEnds) ::close(fd);
    Session_.unregisterObject(QStringLiteral("/org/gnome/SessionManager"));
    QDBusConnection::disconnectFromBus(QStringLiteral("stand-in-session"));
    QDBusConnection::disconnectFromBus(QStringLiteral("stand-in-system"));
  }

  // Every call is recorded before it is answered, so a test can inspect calls whatever the reply.
  // Inhibit cookies come from NextCookie and increase by one per call.
  QDBusMessage Answer(const QString& bus, const QDBusMessage& m) {
    Calls.push_back({bus, m.path(), m.interface(), m.member(), m.arguments()});
    const QString call = m.interface() + QLatin1Char('.') + m.member();
    if (call == QLatin1String("org.gnome.SessionManager.Inhibit")) return m.createReply(NextCookie++);
    if (call == QLatin1String("org.gnome.SessionManager.Uninhibit")) return m.createReply();
    if (call == QLatin1String("org.freedesktop.Notifications.Notify")) return m.createReply(uint(7));
    if (call == QLatin1String("org.freedesktop.login1.Manager.Inhibit")) {
      int ends[2];
      if (::pipe2(ends, O_CLOEXEC) != 0)
        return m.createErrorReply(QDBusError::Failed, QStringLiteral("pipe"));
      // The read end stays here so LockReleased can watch it. Closing ends[1] leaves only the
      // descriptor sent in the reply as a write end, so end of file appears once the receiver
      // closes its copy.
      LockReadEnds.push_back(ends[0]);
      const QDBusUnixFileDescriptor lock(ends[1]);  // a copy of its own
      ::close(ends[1]);
      return m.createReply(QVariant::fromValue(lock));
    }
    // Any other method gets an UnknownMethod error named after the call.
    return m.createErrorReply(QDBusError::UnknownMethod, call);
  }

  // Matches on "interface.member", the same form as the k constants below.
  std::vector<TCall> CallsOf(const QString& member) const {
    std::vector<TCall> found;
    for (const TCall& c : Calls)
      if (c.Interface + QLatin1Char('.') + c.Member == member) found.push_back(c);
    return found;
  }

  // Every holder of the lock's write end has closed it.
  bool LockReleased(size_t i) const {
    pollfd p{LockReadEnds.at(i), POLLIN, 0};
    if (::poll(&p, 1, 0) != 1) return false;
    char byte;
    return ::read(LockReadEnds.at(i), &byte, 1) == 0;
  }

  std::vector<TCall> Calls;
  std::vector<TLauncherUpdate> Updates;
  std::vector<int> LockReadEnds;
  // The first Inhibit is answered with cookie 41 and the second with 42, which the automount test
  // expects back in Uninhibit.
  uint NextCookie = 41;

 public slots:
  // An Update signal carries the application URI and a property map. Progress and progress-visible
  // are taken from the map, with -1 and false when absent.
  void LauncherUpdate(const QDBusMessage& m) {
    TLauncherUpdate u;
    u.Path = m.path();
    const QVariantList args = m.arguments();
    if (args.size() == 2) {
      u.Uri = args[0].toString();
      const QVariantMap properties = qdbus_cast<QVariantMap>(args[1]);
      u.Progress = properties.value(QStringLiteral("progress"), -1.0).toDouble();
      u.Visible = properties.value(QStringLiteral("progress-visible")).toBool();
    }
    Updates.push_back(u);
  }

 private:
  // Constructed with empty names and replaced in the constructor by connectToBus.
  QDBusConnection Session_{QString()};
  QDBusConnection System_{QString()};
  std::vector<std::unique_ptr<TService>> Services_;
};

// Only method calls are answered; returning false for anything else leaves it to other handlers.
// The reply goes out on the connection the call arrived on.
bool TService::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
  if (message.type() != QDBusMessage::MethodCallMessage) return false;
  QDBusConnection(connection).send(Desktop_.Answer(Bus_, message));
  return true;
}

// Runs two private daemons as the session and system buses. The system bus gets its own subfolder
// because TPrivateBus writes bus.conf into the folder it is given, and a shared folder would
// overwrite the first daemon's file.
class DesktopBus : public test::TWindowTest {
 protected:
  void SetUp() override {
    TWindowTest::SetUp();
    SessionBus = std::make_unique<TPrivateBus>(Dir);
    fs::create_directories(Dir / "system");
    SystemBus = std::make_unique<TPrivateBus>(Dir / "system");
    ASSERT_FALSE(SessionBus->Address().isEmpty()) << "dbus-daemon did not start";
    ASSERT_FALSE(SystemBus->Address().isEmpty()) << "dbus-daemon did not start";
    // Points the window at the private buses instead of the user's own.
    Options.DesktopBus = {SessionBus->Address(), SystemBus->Address()};
  }
  void TearDown() override {
    // The desktop goes first because its connections live on the buses, and the daemons are killed
    // only after that.
    Desktop.reset();
    SessionBus.reset();
    SystemBus.reset();
    TWindowTest::TearDown();
  }
  // Must run before the window starts so the services' names already exist when the window looks
  // for them.
  void Serve(TStandInDesktop::TOffer offer = {}) {
    Desktop = std::make_unique<TStandInDesktop>(SessionBus->Address(), SystemBus->Address(), offer);
  }
  // Opens the settings window, hands it to `use`, and presses OK.
  void EditSettings(TFormMasterNVX& window, const std::function<void(QCheckBox& autoplay)>& use) {
    // Triggering the action blocks in the dialog's modal loop, so the checks are queued with a
    // zero timer that fires inside that loop. The ASSERT only leaves the lambda, and seen stays
    // false if the box is missing, which the EXPECT after trigger reports.
    bool seen = false;
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      auto* box = dialog->findChild<QCheckBox*>(QStringLiteral("CheckBoxInterceptAutoplay"));
      if (box != nullptr) {
        use(*box);
        seen = true;
      }
      dialog->accept();
    });
    window.Action(QStringLiteral("ActionSettings"))->trigger();
    EXPECT_TRUE(seen) << "no autoplay box in the settings window";
  }

  std::unique_ptr<TPrivateBus> SessionBus, SystemBus;
  std::unique_ptr<TStandInDesktop> Desktop;
};

const QString kInhibit = QStringLiteral("org.gnome.SessionManager.Inhibit");
const QString kUninhibit = QStringLiteral("org.gnome.SessionManager.Uninhibit");
const QString kNotify = QStringLiteral("org.freedesktop.Notifications.Notify");
const QString kSleepLock = QStringLiteral("org.freedesktop.login1.Manager.Inhibit");
const QString kIntercepted = QStringLiteral("CD/DVD/BLU RAY/HD-DVD autoplay intercepted and disabled");

// Checks Inhibit, then Uninhibit with cookie 41 when the setting is turned off, a second Inhibit
// when it is turned on again, and Uninhibit with cookie 42 when the window closes.
TEST_F(DesktopBus, AutomountIsHeldBackWhileTheSettingIsOnAndTheProgramRuns) {
  Serve();
  Options.UseDrives = false;
  auto window = std::make_unique<TFormMasterNVX>(Options);
  window->Start({});
  ASSERT_TRUE(WaitFor([&] { return !Desktop->CallsOf(kInhibit).empty(); }));
  const TCall first = Desktop->CallsOf(kInhibit).front();
  EXPECT_EQ(first.Bus.toStdString(), "session");
  EXPECT_EQ(first.Path.toStdString(), "/org/gnome/SessionManager");
  // The session manager's Inhibit takes the application id, a window id, a reason and a flags
  // word, the last two ids as unsigned integers.
  ASSERT_EQ(first.Args.size(), 4);
  EXPECT_EQ(first.Args[0].toString().toStdString(), "norvane");
  EXPECT_EQ(first.Args[1].typeId(), QMetaType::UInt);
  EXPECT_EQ(first.Args[2].toString().toStdString(),
            "Discs inserted are not opened automatically while Norvane runs");
  EXPECT_EQ(first.Args[3].typeId(), QMetaType::UInt);
  EXPECT_EQ(first.Args[3].toUInt(), 16u);  // automount
  // Waits for the first log line; the second toggle below waits for a count of 2.
  ASSERT_TRUE(test::WaitForLog(*window, kIntercepted, 1, 20000)) << window->LogHtml().toStdString();

  // Turned off: the inhibitor goes back at once, under the cookie it came with.
  EditSettings(*window, [](QCheckBox& box) {
    EXPECT_TRUE(box.isEnabled());
    EXPECT_TRUE(box.isChecked());
    box.setChecked(false);
  });
  EXPECT_FALSE(window->Settings().InterceptAutoplay);
  ASSERT_TRUE(WaitFor([&] { return Desktop->CallsOf(kUninhibit).size() == 1; }));
  EXPECT_EQ(Desktop->CallsOf(kUninhibit)[0].Args.value(0).toUInt(), 41u);

  // On again: a new inhibitor, logged again; none is asked twice.
  EditSettings(*window, [](QCheckBox& box) { box.setChecked(true); });
  ASSERT_TRUE(test::WaitForLog(*window, kIntercepted, 2, 20000)) << window->LogHtml().toStdString();
  EXPECT_EQ(Desktop->CallsOf(kInhibit).size(), 2u);

  // The program ends: the desktop mounts discs again.
  window->close();
  ASSERT_TRUE(WaitFor([&] { return Desktop->CallsOf(kUninhibit).size() == 2; }));
  EXPECT_EQ(Desktop->CallsOf(kUninhibit)[1].Args.value(0).toUInt(), 42u);
  // Still 2 Inhibit calls: closing the window released the inhibitor without asking for a new one.
  EXPECT_EQ(Desktop->CallsOf(kInhibit).size(), 2u);
}

TEST_F(DesktopBus, WithoutASessionManagerTheAutoplayBoxIsOffAndSaysWhy) {
  // Only the session manager is missing; logind and notifications are still served.
  Serve({.SessionManager = false});
  Options.UseDrives = false;
  auto window = std::make_unique<TFormMasterNVX>(Options);
  window->Start({});
  EditSettings(*window, [](QCheckBox& box) {
    EXPECT_FALSE(box.isEnabled());
    EXPECT_EQ(
        box.toolTip().toStdString(),
        "Not available: no session manager on this desktop can keep discs from being opened automatically");
    // The stored choice is kept for a desktop that offers it.
    EXPECT_TRUE(box.isChecked());
  });
  EXPECT_TRUE(window->Settings().InterceptAutoplay);
  EXPECT_FALSE(window->LogHtml().contains(kIntercepted));
  window->close();
}

// A burn holds logind's lock (on the system bus) with its name as the
// reason until it has ended, and the launcher follows its percentage.
TEST_F(DesktopBus, ABurnHoldsTheSleepLockAndShowsItsProgressOnTheLauncher) {
  // A virtual DVD+R drive at letter E; load_seconds and opc_seconds shorten the steps before
  // writing starts.
  test::UseVirtualDrives("desktop-bus", [](const fs::path&) {
    return std::string(
        "[drive]\naddress = 0:0:0\nletter = E\ndisc = memory:dvd+r\nclock_scale = 1\nload_seconds = 0.2\n"
        "opc_seconds = 0\n");
  });
  Serve();
  auto window = Open('E');
  test::PickSpeed(*window, 4);
  // A 6 MiB file gives the burn enough length for progress updates between start and end.
  std::ofstream(Dir / "src" / "a.bin") << std::string(6 << 20, 'a');
  Add(*window, {Dir / "src" / "a.bin"});
  window->Action(QStringLiteral("ActionBurn"))->trigger();
  ASSERT_NE(window->ProgressWindow(), nullptr) << window->LogHtml().toStdString();
  ASSERT_TRUE(WaitFor([&] { return !Desktop->CallsOf(kSleepLock).empty(); }));
  const TCall lock = Desktop->CallsOf(kSleepLock).front();
  EXPECT_EQ(lock.Bus.toStdString(), "system");
  EXPECT_EQ(lock.Path.toStdString(), "/org/freedesktop/login1");
  // Joined gives logind's Inhibit arguments in order: what is blocked, who blocks it, why, and the
  // mode.
  EXPECT_EQ(Joined(lock.Args), "sleep:idle:shutdown|Norvane|Burning a data disc|block");

  // Still held when the burn is well under way.
  bool heldMidway = false;
  const auto done = QStringLiteral("Burn data process done");
  ASSERT_TRUE(WaitFor(
      [&] {
        const bool late = !Desktop->Updates.empty() && Desktop->Updates.back().Progress >= 0.5 &&
                          Desktop->Updates.back().Visible && window->ProgressWindow() != nullptr;
        if (late && !heldMidway) heldMidway = !Desktop->LockReleased(0);
        return window->LogHtml().contains(done);
      },
      120000))
      << window->LogHtml().toStdString();
  EXPECT_TRUE(heldMidway);
  // The last update hides the bar; the lock's release is awaited separately because it need not
  // come in the same step.
  ASSERT_TRUE(WaitFor([&] { return !Desktop->Updates.empty() && !Desktop->Updates.back().Visible; }));
  ASSERT_TRUE(WaitFor([&] { return Desktop->LockReleased(0); })) << "the lock was kept after the burn";
  EXPECT_EQ(Desktop->CallsOf(kSleepLock).size(), 1u);

  const std::vector<TLauncherUpdate>& u = Desktop->Updates;
  ASSERT_GE(u.size(), 3u);
  for (const TLauncherUpdate& one : u) {
    EXPECT_EQ(one.Uri.toStdString(), "application://norvane.desktop");
    EXPECT_TRUE(one.Path.startsWith(QStringLiteral("/com/canonical/unity/launcherentry/")))
        << one.Path.toStdString();
  }
  EXPECT_TRUE(u.front().Visible);
  EXPECT_EQ(u.front().Progress, 0.0);
  bool between = false;
  // The first and last updates are left out: the first must be visible at 0, and the last hides
  // the bar. The ones between must be visible and never decrease or pass 1.
  for (size_t i = 1; i + 1 < u.size(); ++i) {
    EXPECT_TRUE(u[i].Visible) << i;
    EXPECT_GE(u[i].Progress, u[i - 1].Progress) << i;
    EXPECT_LE(u[i].Progress, 1.0) << i;
    between = between || (u[i].Progress > 0 && u[i].Progress < 1);
  }
  EXPECT_TRUE(between) << "only a start and an end";
  window->close();
}

// The one notification of an image build's end, with its outcome.
void ExpectNotification(const std::vector<TCall>& notes, bool failed, const QString& log) {
  ASSERT_EQ(notes.size(), 1u);
  const QVariantList& a = notes[0].Args;
  ASSERT_EQ(a.size(), 8);
  EXPECT_EQ(a[0].toString().toStdString(), "Norvane");
  EXPECT_EQ(a[1].typeId(), QMetaType::UInt);
  EXPECT_EQ(a[1].toUInt(), 0u);
  EXPECT_EQ(a[2].toString().toStdString(), "norvane");
  EXPECT_EQ(a[3].toString().toStdString(), "Building an ISO image");
  if (failed) {
    EXPECT_TRUE(a[4].toString().startsWith(QStringLiteral("ISO Image build with error : \"")))
        << a[4].toString().toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("ISO Image build with error")));
  } else {
    EXPECT_EQ(a[4].toString().toStdString(), "ISO Image build done");
  }
  const QVariantMap hints = qdbus_cast<QVariantMap>(a[6]);
  EXPECT_EQ(hints.value(QStringLiteral("desktop-entry")).toString().toStdString(), "norvane");
  EXPECT_EQ(hints.value(QStringLiteral("urgency")).typeId(), QMetaType::UChar);
  // Urgency is a byte per the spec: 1 normal for success, 2 critical for the failed build.
  EXPECT_EQ(hints.value(QStringLiteral("urgency")).toUInt(), failed ? 2u : 1u);
  EXPECT_EQ(a[7].toInt(), -1);
}

// The end of a job is announced when the user is elsewhere, with what the
// log says of it; not when its window is in front. Image builds take no
// sleep lock: they do not touch a disc.
TEST_F(DesktopBus, TheEndOfAJobIsAnnouncedOnlyToAUserWhoIsElsewhere) {
  struct TCase {
    const char* What;
    bool Elsewhere;
    bool Fails;
  } cases[] = {
      {"the window in front", false, false},
      {"elsewhere, the image built", true, false},
      {"elsewhere, the image not built", true, true},
  };
  Serve();
  Options.UseDrives = false;
  QString target;
  // Each case sets target first; the failing case names a folder that does not exist, so the image
  // cannot be written.
  Options.AskSaveFileName = [&target](const QString&) { return target; };
  std::ofstream(Dir / "src" / "a.txt") << std::string(300000, 'a');
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    target = QString::fromStdString((c.Fails ? Dir / "missing" / "out.iso" : Dir / "out.iso").string());
    // Records are cleared per case so each window's calls are counted on their own.
    Desktop->Calls.clear();
    Desktop->Updates.clear();
    TFormMasterNVX window(Options);
    window.Start({});
    Add(window, {Dir / "src" / "a.txt"});
    // Another program's window, in front while the job runs.
    QWidget stranger;
    window.Action(QStringLiteral("ActionSaveISO"))->trigger();
    ASSERT_NE(window.ProgressWindow(), nullptr) << window.LogHtml().toStdString();
    if (c.Elsewhere) {
      stranger.show();
      stranger.activateWindow();
      // The window counts as elsewhere only once another widget is the application's active
      // window.
      ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == &stranger; }, 5000));
    }
    // The launcher bar being hidden marks the job's end.
    ASSERT_TRUE(WaitFor([&] { return !Desktop->Updates.empty() && !Desktop->Updates.back().Visible; }, 60000))
        << window.LogHtml().toStdString();
    // The notification would have been sent before the launcher was told
    // the job is over: messages of one sender arrive in order.
    const std::vector<TCall> notes = Desktop->CallsOf(kNotify);
    EXPECT_TRUE(Desktop->CallsOf(kSleepLock).empty());
    if (!c.Elsewhere) {
      EXPECT_TRUE(notes.empty());
    } else {
      ExpectNotification(notes, c.Fails, window.LogHtml());
    }
    window.close();
  }
}

// Tags are removed, but character references such as &amp; and &lt; stay escaped.
TEST(DesktopBusText, NotificationBodiesArePlainTextWithMarkupEscaped) {
  const struct {
    const char* Html;
    const char* Body;
  } cases[] = {
      {"Burn data process done", "Burn data process done"},
      {"<font color=\"red\">Burn data process done with error : \"x &amp; y\"</font>",
       "Burn data process done with error : \"x &amp; y\""},
      {"Verify ERROR!!! files = 3 &lt;a&gt;", "Verify ERROR!!! files = 3 &lt;a&gt;"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NotificationBody(QString::fromUtf8(c.Html)), QString::fromUtf8(c.Body)) << c.Html;
}

}  // namespace
}  // namespace norvane

#include "desktop_bus_test.moc"
