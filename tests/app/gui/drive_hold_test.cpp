// The window's writing jobs hold their drive for the program alone. A drive
// that cannot be held (its disc mounted, another program holding it) is not
// touched: the job does not start and the log says why. A mounted disc is
// offered to be unmounted through UDisks2, answered here by a stand-in on a
// private system bus.
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QMessageBox>
#include <QMutex>
#include <QProcess>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <fstream>
#include <set>

#include "engine/audio/cue_burner.h"
#include "engine/data/data_burner.h"
#include "engine/drive/scripted_transport.h"
#include "engine/drive/sg_io_pass_through.h"
#include "tests/app/gui/window_test_support.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;

// The kernel's side of an exclusive open: refused while the disc is mounted
// or another program holds the drive, and the explanation the real
// pass-through gives. Counts the exclusive handles.
class TExclusivePassThrough : public TScriptedPassThrough {
 public:
  QString MountPoint;  // mounted there while not empty
  bool HeldElsewhere = false;

  int Open(char letter, TOpenAccess access, int& osError) override {
    if (access == TOpenAccess::oaReadWriteExclusive && (!MountPoint.isEmpty() || HeldElsewhere)) {
      osError = EBUSY;
      return -1;
    }
    const int handle = TScriptedPassThrough::Open(letter, access, osError);
    if (handle >= 0 && access == TOpenAccess::oaReadWriteExclusive) {
      Exclusive.insert(handle);
      ++ExclusiveOpens;
    }
    return handle;
  }
  void Close(int handle) override {
    Exclusive.erase(handle);
    TScriptedPassThrough::Close(handle);
  }
  std::string ExplainOpenFailure(char letter, int osError) override {
    const std::string node = DeviceNode(letter);
    if (osError == EBUSY && !MountPoint.isEmpty())
      return "the disc in " + node + " is mounted at " + MountPoint.toStdString() + "; unmount it first";
    return ExplainDriveOpenError(node, osError);
  }

  std::set<int> Exclusive;
  int ExclusiveOpens = 0;
};

// A CD writer with a blank CD-R: enough for the window to choose it.
std::shared_ptr<TScriptedDrive> ScriptedWriter() {
  auto drive = std::make_shared<TScriptedDrive>();
  drive->Address = {1, 0, 0, 0};
  drive->Handler = [](const TScriptedCommand& c) {
    if (c.Opcode() == 0x5A && c.Cdb.size() > 2 && (c.Cdb[2] & 0x3F) == 0x2A) {
      std::vector<uint8_t> r(8 + 30, 0);
      r[1] = static_cast<uint8_t>(r.size() - 2);
      r[8] = 0x2A;
      r[9] = 28;
      r[10] = 0x3F;  // reads CD-R/RW, DVD
      r[11] = 0x37;  // writes CD-R/RW, DVD-R
      r[8 + 8] = 0x10;  // max read speed
      r[8 + 18] = 0x1B;  // max write speed (7056 kB/s)
      r[8 + 19] = 0x90;
      return TScriptedReply::Good(r);
    }
    return TScriptedReply::Good();
  };
  return drive;
}

class DriveHold : public test::TWindowTest {
 protected:
  void SetUp() override {
    TWindowTest::SetUp();
    unsetenv("NORVANE_ASPI_LIBRARY");
    PassThrough = std::make_shared<TExclusivePassThrough>();
    Drive = ScriptedWriter();
    PassThrough->Drives['C'] = Drive;
    auto environment = [pt = PassThrough] {
      TDriveEnvironment drives = DefaultDriveEnvironment();
      drives.PassThrough = pt;
      drives.AspiLoader = [](const std::string& name, std::string& error) -> std::unique_ptr<TAspiLibrary> {
        error = name + ": not here";
        return nullptr;
      };
      return drives;
    };
    Options.MakeDevice = [environment] { return std::make_unique<TSCSIDevice>(environment()); };
    Options.MakeDataBurner = [environment] { return std::make_unique<data::VAZERidovaDav>(environment()); };
    Options.MakeCueBurner = [pt = PassThrough] {
      audio::TAudioDriveEnvironment audio = audio::DefaultAudioDriveEnvironment();
      audio.PassThrough = pt;
      audio.AspiLoader = nullptr;
      return std::make_unique<audio::TCueBurner>(audio);
    };
    // A short WAV file for the audio job.
    Wav = Dir / "src" / "tone.wav";
    std::ofstream out(Wav, std::ios::binary);
    const uint32_t bytes = 44100 * 4;
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out << "RIFF";
    u32(36 + bytes);
    out << "WAVEfmt ";
    u32(16), u16(1), u16(2), u32(44100), u32(44100 * 4), u16(4), u16(16);
    out << "data";
    u32(bytes);
    out << std::string(bytes, '\0');
  }

  std::unique_ptr<TFormMasterNVX> OpenWindow() {
    auto window = std::make_unique<TFormMasterNVX>(Options);
    window->Start({});
    return window;
  }

  // Starts the job of `action` as the user does; the job's questions are
  // answered by Options.
  void Run(TFormMasterNVX& window, const char* action) {
    QAction* a = window.Action(QString::fromLatin1(action));
    ASSERT_NE(a, nullptr) << action;
    ASSERT_TRUE(a->isEnabled()) << action << " is not enabled; log: " << window.LogHtml().toStdString();
    a->trigger();
  }

  std::shared_ptr<TExclusivePassThrough> PassThrough;
  std::shared_ptr<TScriptedDrive> Drive;
  fs::path Wav;
};

// Every writing job refuses a drive it cannot hold, says why in the
// program's words, and sends the drive nothing.
TEST_F(DriveHold, AJobOnADriveThatCannotBeHeldDoesNotStartAndSendsNothing) {
  const std::string busy = ExplainDriveOpenError("/dev/sr0", EBUSY);
  struct TCase {
    const char* Action;
    bool Mounted;
    std::string Reason;
  } cases[] = {
      {"ActionBurn", true, "the disc in /dev/sr0 is mounted at /media/user/OLD DISC; unmount it first"},
      {"ActionBurn", false, busy},
      {"ActionBurnISO", true, "the disc in /dev/sr0 is mounted at /media/user/OLD DISC; unmount it first"},
      {"ActionEraseDisc", false, busy},
      {"ActionEraseDisc", true, "the disc in /dev/sr0 is mounted at /media/user/OLD DISC; unmount it first"},
  };
  Options.AskOpenFileName = [this](const QString&) {
    Asked << QStringLiteral("image");
    return QString::fromStdString(Wav.string());
  };
  auto window = OpenWindow();
  ASSERT_TRUE(window->windowTitle().contains(QStringLiteral(" - C:"))) << window->windowTitle().toStdString();
  std::ofstream(Dir / "src" / "a.txt") << "a file";
  Add(*window, {Dir / "src" / "a.txt"});
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Action) + (c.Mounted ? " mounted" : " busy"));
    PassThrough->MountPoint = c.Mounted ? QStringLiteral("/media/user/OLD DISC") : QString();
    PassThrough->HeldElsewhere = !c.Mounted;
    Drive->ClearCommands();
    Asked.clear();
    const int lines = window->LogHtml().count(QStringLiteral("The job was not started"));
    Run(*window, c.Action);
    const QString log = window->LogHtml();
    EXPECT_EQ(log.count(QStringLiteral("The job was not started")), lines + 1) << log.toStdString();
    EXPECT_TRUE(log.contains(QString::fromStdString("The job was not started: " + c.Reason).toHtmlEscaped()))
        << log.toStdString();
    EXPECT_TRUE(Drive->Commands().empty()) << Drive->Commands().size() << " commands, the first "
                                           << int(Drive->Commands().front().Opcode());
    // No question, no file chooser, no progress window: nothing began.
    EXPECT_TRUE(Asked.isEmpty()) << Asked.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(window->ProgressWindow(), nullptr);
    EXPECT_TRUE(PassThrough->Exclusive.empty());
    // Without UDisks2 on the bus nothing is unmounted: the user is told to.
    EXPECT_FALSE(log.contains(QStringLiteral("Could not unmount")));
  }
  EXPECT_EQ(PassThrough->ExclusiveOpens, 0);
  // Once the drive is free the same job runs and holds it while it does,
  // and gives it back when it ends (here: a CD-R cannot be erased).
  PassThrough->MountPoint.clear();
  PassThrough->HeldElsewhere = false;
  Drive->ClearCommands();
  Run(*window, "ActionEraseDisc");
  EXPECT_EQ(PassThrough->ExclusiveOpens, 1);
  EXPECT_FALSE(Drive->Commands().empty());
  EXPECT_TRUE(PassThrough->Exclusive.empty()) << "the drive is still held after the job";
  EXPECT_EQ(window->LogHtml().count(QStringLiteral("The job was not started")), 5);
}

// --- UDisks2 -------------------------------------------------------------------

using TInterfaces = QMap<QString, QVariantMap>;
using TObjects = QMap<QDBusObjectPath, TInterfaces>;

// A private message bus (dbus-daemon) that starts no services.
class TPrivateSystemBus {
 public:
  explicit TPrivateSystemBus(const fs::path& dir) {
    const fs::path config = dir / "system-bus.conf";
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
           "<auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    Daemon_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + QString::fromStdString(config.string()),
                                                  QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    if (!Daemon_.waitForStarted(10000)) return;
    while (!Daemon_.canReadLine() && Daemon_.waitForReadyRead(10000)) {
    }
    Address_ = QString::fromUtf8(Daemon_.readLine()).trimmed();
  }
  ~TPrivateSystemBus() {
    Daemon_.kill();
    Daemon_.waitForFinished(5000);
  }
  QString Address() const { return Address_; }

 private:
  QProcess Daemon_;
  QString Address_;
};

// UDisks2 as far as unmounting goes: two block devices with filesystems
// (a hard disk partition and the optical drive), and Unmount, which
// records its call and ends the mount or refuses as told. It answers from
// a thread of its own, as the real service answers from another process.
class TStandInUDisks : public QDBusVirtualObject {
 public:
  TStandInUDisks(std::shared_ptr<TExclusivePassThrough> drive, QString refusal)
      : Drive_(std::move(drive)), Refusal_(std::move(refusal)) {}

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.type() != QDBusMessage::MethodCallMessage) return false;
    QDBusConnection bus(connection);
    if (message.member() == QStringLiteral("GetManagedObjects")) {
      auto block = [](const char* node, const char* preferred) {
        TInterfaces i;
        i[QStringLiteral("org.freedesktop.UDisks2.Block")] = {
            {QStringLiteral("Device"), QByteArray(node, static_cast<int>(strlen(node)) + 1)},
            {QStringLiteral("PreferredDevice"), QByteArray(preferred, static_cast<int>(strlen(preferred)) + 1)}};
        i[QStringLiteral("org.freedesktop.UDisks2.Filesystem")] = {};
        return i;
      };
      TObjects objects;
      objects[QDBusObjectPath(QStringLiteral("/org/freedesktop/UDisks2/block_devices/sda1"))] =
          block("/dev/sda1", "/dev/disk/by-id/ata-disk-part1");
      objects[QDBusObjectPath(QStringLiteral("/org/freedesktop/UDisks2/block_devices/sr0"))] =
          block("/dev/sr0", "/dev/sr0");
      objects[QDBusObjectPath(QStringLiteral("/org/freedesktop/UDisks2/drives/VIRTUAL"))] = {};
      bus.send(message.createReply(QVariant::fromValue(objects)));
      return true;
    }
    if (message.member() == QStringLiteral("Unmount")) {
      {
        QMutexLocker lock(&Mutex_);
        Calls_ << message.path() + QLatin1Char('|') + message.interface() + QLatin1Char('|') +
                      QString::number(message.arguments().size()) + QLatin1Char('|') +
                      QString::number(qdbus_cast<QVariantMap>(message.arguments().value(0)).size());
      }
      if (!Refusal_.isEmpty()) {
        bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.UDisks2.Error.DeviceBusy"), Refusal_));
      } else {
        Drive_->MountPoint.clear();
        bus.send(message.createReply());
      }
      return true;
    }
    bus.send(message.createErrorReply(QDBusError::UnknownMethod, message.member()));
    return true;
  }
  QString introspect(const QString&) const override { return {}; }
  QStringList Calls() {
    QMutexLocker lock(&Mutex_);
    return Calls_;
  }

 private:
  std::shared_ptr<TExclusivePassThrough> Drive_;
  QString Refusal_;
  QMutex Mutex_;
  QStringList Calls_;
};

class DriveUnmount : public DriveHold {
 protected:
  void SetUp() override {
    DriveHold::SetUp();
    qDBusRegisterMetaType<QVariantMap>();
    qDBusRegisterMetaType<TInterfaces>();
    qDBusRegisterMetaType<TObjects>();
    Bus = std::make_unique<TPrivateSystemBus>(Dir);
    ASSERT_FALSE(Bus->Address().isEmpty()) << "dbus-daemon did not start";
    Options.DesktopBus.System = Bus->Address();
    PassThrough->MountPoint = QStringLiteral("/media/user/OLD DISC");
  }
  void TearDown() override {
    StopService();
    Bus.reset();
    DriveHold::TearDown();
  }
  void StopService() {
    if (!Service) return;
    QDBusConnection bus(QStringLiteral("standin-udisks"));
    bus.unregisterObject(QStringLiteral("/org/freedesktop/UDisks2"), QDBusConnection::UnregisterTree);
    bus.unregisterService(QStringLiteral("org.freedesktop.UDisks2"));
    QDBusConnection::disconnectFromBus(QStringLiteral("standin-udisks"));
    Thread.quit();
    Thread.wait();
    Service.reset();
  }
  void Serve(const QString& refusal = {}) {
    ASSERT_TRUE(Bus->Address().startsWith(QStringLiteral("unix:"))) << Bus->Address().toStdString();
    QDBusConnection bus = QDBusConnection::connectToBus(Bus->Address(), QStringLiteral("standin-udisks"));
    ASSERT_TRUE(bus.isConnected()) << bus.lastError().message().toStdString();
    Service = std::make_unique<TStandInUDisks>(PassThrough, refusal);
    ASSERT_TRUE(bus.registerVirtualObject(QStringLiteral("/org/freedesktop/UDisks2"), Service.get(),
                                          QDBusConnection::SubPath));
    // Moved with what the bus attached to it; it answers from there.
    Thread.start();
    Service->moveToThread(&Thread);
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.UDisks2")));
  }

  std::unique_ptr<TPrivateSystemBus> Bus;
  std::unique_ptr<TStandInUDisks> Service;
  QThread Thread;
};

const QString kUnmountCall =
    QStringLiteral("/org/freedesktop/UDisks2/block_devices/sr0|org.freedesktop.UDisks2.Filesystem|1|0");

// Yes: the disc's filesystem is unmounted through UDisks2 (the block
// object of the drive's node, no options) and the job goes on.
TEST_F(DriveUnmount, YesUnmountsTheDiscAndTheJobGoesOn) {
  Serve();
  auto window = OpenWindow();
  Drive->ClearCommands();
  Run(*window, "ActionEraseDisc");
  ASSERT_GE(Texts.size(), 1);
  EXPECT_EQ(Texts.front(), QStringLiteral("The disc in /dev/sr0 is mounted at /media/user/OLD DISC.\r\n\r\n"
                                          "Unmount it now and go on with the job?"));
  EXPECT_EQ(Service->Calls(), QStringList{kUnmountCall});
  const QString log = window->LogHtml();
  EXPECT_FALSE(log.contains(QStringLiteral("The job was not started"))) << log.toStdString();
  EXPECT_EQ(PassThrough->ExclusiveOpens, 1);
  EXPECT_FALSE(Drive->Commands().empty());
  EXPECT_TRUE(PassThrough->Exclusive.empty());
}

// No, or UDisks2 refusing: nothing is sent to the drive and the log says
// why the job did not start.
TEST_F(DriveUnmount, NoOrARefusedUnmountLeavesTheDiscAlone) {
  struct TCase {
    bool Yes;
    QString Refusal;
    QStringList Calls;
    QString Logged;
  } cases[] = {
      {false, {}, {}, {}},
      {true, QStringLiteral("Error unmounting /dev/sr0: target is busy"), {kUnmountCall},
       QStringLiteral("Could not unmount /media/user/OLD DISC: Error unmounting /dev/sr0: target is busy")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Yes ? "yes, refused" : "no");
    Serve(c.Refusal);
    Options.Confirm = [&](const QString&, const QString& text, bool) {
      Texts << text;
      return TConfirmationAnswer{false, c.Yes};
    };
    Texts.clear();
    {
      auto window = OpenWindow();
      std::ofstream(Dir / "src" / "a.txt") << "a file";
      Add(*window, {Dir / "src" / "a.txt"});
      Drive->ClearCommands();
      Run(*window, "ActionBurn");
      EXPECT_EQ(Texts.size(), 1);
      EXPECT_EQ(Service->Calls(), c.Calls);
      const QString log = window->LogHtml();
      EXPECT_TRUE(log.contains(QStringLiteral("The job was not started: the disc in /dev/sr0 is mounted at "
                                              "/media/user/OLD DISC; unmount it first")))
          << log.toStdString();
      if (!c.Logged.isEmpty()) {
        EXPECT_TRUE(log.contains(c.Logged)) << log.toStdString();
      }
      EXPECT_TRUE(Drive->Commands().empty());
      EXPECT_EQ(PassThrough->ExclusiveOpens, 0);
    }
    StopService();
    PassThrough->MountPoint = QStringLiteral("/media/user/OLD DISC");
  }
}

// The real question: No is the default, so Enter does not unmount.
TEST_F(DriveUnmount, TheQuestionDefaultsToNo) {
  Serve();
  Options.Confirm = nullptr;
  auto window = OpenWindow();
  window->show();
  bool seen = false;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    seen = true;
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
    EXPECT_TRUE(box->text().contains(QStringLiteral("mounted at /media/user/OLD DISC")));
    box->defaultButton()->click();
  });
  Drive->ClearCommands();
  Run(*window, "ActionBurnISO");
  EXPECT_TRUE(seen);
  EXPECT_TRUE(Service->Calls().isEmpty());
  EXPECT_TRUE(Drive->Commands().empty());
}

}  // namespace
}  // namespace norvane
