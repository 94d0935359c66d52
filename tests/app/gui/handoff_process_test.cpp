// Two real processes: a second start hands its parameters to the first and
// exits. The first instance writes what it did to a trace file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <filesystem>
#include <fstream>

#include "app/shell/settings.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;

class HandoffProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() / ("nvx-handoff-" + std::to_string(::getpid()));
    fs::remove_all(Dir);
    for (const char* sub : {"bin", "home", "run", "tmp", "data"}) fs::create_directories(Dir / sub);
    ::chmod((Dir / "run").c_str(), 0700);
    // A copy of the program whose HOME is this test's folder, so everything
    // it keeps stays here; a settings file in its configuration folder keeps
    // the first-start language question from blocking it.
    fs::copy_file(NORVANE_PROGRAM, Dir / "bin" / "norvane");
    fs::create_directories(Dir / "home" / ".config" / "Norvane");
    std::string error;
    ASSERT_TRUE(TSettingsTable().SaveSettingsFile(SettingsFile(), error)) << error;
    Env = QProcessEnvironment::systemEnvironment();
    Env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    Env.insert(QStringLiteral("HOME"), Path("home"));
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
      Env.remove(QString::fromLatin1(name));
    Env.insert(QStringLiteral("XDG_RUNTIME_DIR"), Path("run"));
    Env.insert(QStringLiteral("TMPDIR"), Path("tmp"));
    Env.insert(QStringLiteral("NORVANE_TRACE_FILE"), Path("trace.txt"));
    Env.insert(QStringLiteral("NORVANE_ASPI_LIBRARY"), Path("no-such-library.so"));
  }
  void TearDown() override {
    if (First.state() != QProcess::NotRunning) {
      First.kill();
      First.waitForFinished(5000);
    }
    fs::remove_all(Dir);
  }
  std::string SettingsFile() const { return (Dir / "home" / ".config" / "Norvane" / "Norvane.cfg").string(); }
  QString Path(const char* sub) const { return QString::fromStdString((Dir / sub).string()); }
  QString Trace() const {
    QFile f(Path("trace.txt"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
  bool WaitForTrace(const QString& text, int ms = 20000) const {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
      if (Trace().contains(text)) return true;
      QThread::msleep(50);
    }
    return false;
  }
  int SecondStart(const QStringList& args, const QString& workingFolder = {}) {
    QProcess second;
    second.setProcessEnvironment(Env);
    if (!workingFolder.isEmpty()) second.setWorkingDirectory(workingFolder);
    second.start(Path("bin") + QStringLiteral("/norvane"), args);
    if (!second.waitForFinished(30000)) {
      second.kill();
      return -1;
    }
    return second.exitCode();
  }
  std::string Write(const char* name, const std::string& text) {
    const fs::path p = Dir / name;
    std::ofstream(p) << text;
    return p.string();
  }
  fs::path Dir;
  QProcessEnvironment Env;
  QProcess First;
};

TEST_F(HandoffProcess, SecondStartHandsItsCommandToTheFirst) {
  const std::string a = Write("data/alpha.txt", "alpha");
  const std::string b = Write("data/beta.txt", "beta");
  First.setProcessEnvironment(Env);
  First.start(Path("bin") + QStringLiteral("/norvane"), {});
  ASSERT_TRUE(WaitForTrace(QStringLiteral("ready"))) << Trace().toStdString();

  // A path: added to the first instance's queue; the second one exits.
  EXPECT_EQ(SecondStart({QString::fromStdString(a)}), 0);
  EXPECT_TRUE(WaitForTrace(QStringLiteral("queue alpha.txt\n"))) << Trace().toStdString();

  // "A" with a list file in the temporary folder: added, list deleted.
  const std::string list = Write("tmp/add.lst", b + "\n");
  EXPECT_EQ(SecondStart({QStringLiteral("A"), QString::fromStdString(list)}), 0);
  EXPECT_TRUE(WaitForTrace(QStringLiteral("queue alpha.txt|beta.txt\n"))) << Trace().toStdString();
  EXPECT_FALSE(fs::exists(list));

  // "RB": removed from the top level, then the burn path starts.
  const std::string remove = Write("tmp/remove.lst", a + "\n");
  EXPECT_EQ(SecondStart({QStringLiteral("RB"), QString::fromStdString(remove)}), 0);
  EXPECT_TRUE(WaitForTrace(QStringLiteral("queue beta.txt\nburn data\n"))) << Trace().toStdString();
  EXPECT_FALSE(fs::exists(remove));

  // "BISO" with two ISO files does nothing but consume the list.
  const std::string iso1 = Write("data/one.iso", "x");
  const std::string iso2 = Write("data/two.iso", "y");
  const std::string isoList = Write("tmp/iso.lst", iso1 + "\n" + iso2 + "\n");
  EXPECT_EQ(SecondStart({QStringLiteral("BISO"), QString::fromStdString(isoList)}), 0);
  EXPECT_FALSE(fs::exists(isoList));
  EXPECT_FALSE(Trace().contains(QStringLiteral("burn-iso")));

  // A recording handed over in place of a list file is no list: it stays,
  // and the first instance says so.
  const std::string song =
      Write("tmp/song.flac", std::string("fLaC\0\0\0\x22", 8) + std::string(4000, '\xA5'));
  EXPECT_EQ(SecondStart({QStringLiteral("A"), QString::fromStdString(song)}), 0);
  EXPECT_TRUE(WaitForTrace(QStringLiteral("not a list ") + QString::fromStdString(song)))
      << Trace().toStdString();
  EXPECT_TRUE(fs::exists(song));

  // Without parameters a second start only brings the first to the front.
  EXPECT_EQ(SecondStart({}), 0);
  // INSTALLATION starts a second full instance, which leaves the first
  // reachable.
  QProcess installation;
  installation.setProcessEnvironment(Env);
  installation.start(Path("bin") + QStringLiteral("/norvane"), {QStringLiteral("INSTALLATION")});
  QDeadlineTimer deadline(20000);
  while (Trace().count(QStringLiteral("ready\n")) < 2 && !deadline.hasExpired()) QThread::msleep(50);
  EXPECT_EQ(Trace().count(QStringLiteral("ready\n")), 2) << Trace().toStdString();
  ASSERT_TRUE(installation.waitForStarted(5000));
  EXPECT_EQ(installation.state(), QProcess::Running);
  installation.terminate();
  EXPECT_TRUE(installation.waitForFinished(20000));
  const std::string c = Write("data/gamma.txt", "c");
  EXPECT_EQ(SecondStart({QString::fromStdString(c)}), 0);
  EXPECT_TRUE(WaitForTrace(QStringLiteral("queue beta.txt|gamma.txt\n"))) << Trace().toStdString();

  // A termination request closes the window cleanly (settings saved).
  First.terminate();
  ASSERT_TRUE(First.waitForFinished(20000));
  EXPECT_EQ(First.exitCode(), 0);
  EXPECT_TRUE(Trace().endsWith(QStringLiteral("closed\n"))) << Trace().toStdString();
}

// A second start in another working folder names files relative to it:
// the running program adds them all the same, and says which name nothing.
// A hand-off of one word as long as an argument may be, and one whose list
// path is over a megabyte: the log says "not found" with the text cut short
// (start, end, length), and the window still takes the next command at once.
TEST_F(HandoffProcess, HugeHandOffsAreLoggedCutAndTheWindowGoesOn) {
  const std::string a = Write("data/alpha.txt", "alpha");
  First.setProcessEnvironment(Env);
  First.start(Path("bin") + QStringLiteral("/norvane"), {});
  ASSERT_TRUE(WaitForTrace(QStringLiteral("ready"))) << Trace().toStdString();

  const QString word(128 * 1024 - 1, QLatin1Char('w'));
  EXPECT_EQ(SecondStart({word}), 0);
  EXPECT_TRUE(WaitForTrace(QStringLiteral("w \u2026 www"))) << Trace().left(300).toStdString();
  EXPECT_TRUE(Trace().contains(QStringLiteral(" (131071 bytes)\n")));
  QStringList pieces{QStringLiteral("A")};
  for (int i = 0; i < 12; ++i) pieces << QString(120 * 1024, QLatin1Char('p'));
  EXPECT_EQ(SecondStart(pieces), 0);
  EXPECT_TRUE(WaitForTrace(QStringLiteral(" (1474571 bytes)\n"))) << Trace().left(300).toStdString();
  // No line of the trace carries a text anywhere near that long.
  for (const QString& line : Trace().split(QLatin1Char('\n'))) EXPECT_LT(line.size(), 1000);

  EXPECT_EQ(SecondStart({QString::fromStdString(a)}), 0);
  EXPECT_TRUE(WaitForTrace(QStringLiteral("queue alpha.txt\n"), 10000)) << Trace().right(300).toStdString();
}

TEST_F(HandoffProcess, RelativePathsAreTakenFromTheSecondStartsFolder) {
  Write("data/alpha.txt", "alpha");
  fs::create_directories(Dir / "data" / "sub");
  Write("data/sub/beta.txt", "beta");
  First.setProcessEnvironment(Env);
  First.setWorkingDirectory(Path("bin"));
  First.start(Path("bin") + QStringLiteral("/norvane"), {});
  ASSERT_TRUE(WaitForTrace(QStringLiteral("ready"))) << Trace().toStdString();

  EXPECT_EQ(SecondStart({QStringLiteral("alpha.txt"), QStringLiteral("sub/beta.txt")}, Path("data")), 0);
  EXPECT_TRUE(WaitForTrace(QStringLiteral("queue alpha.txt|beta.txt\n"))) << Trace().toStdString();

  EXPECT_EQ(SecondStart({QStringLiteral("gamma.txt")}, Path("data")), 0);
  EXPECT_TRUE(WaitForTrace(QStringLiteral("not found gamma.txt\n"))) << Trace().toStdString();

  First.terminate();
  ASSERT_TRUE(First.waitForFinished(20000));
}

// An ISO image opened from the file manager, handed to the running program
// by a second start: offered for burning, not added to the compilation.
TEST_F(HandoffProcess, AnImageOpenedByASecondStartGoesToTheImageBurn) {
  const std::string iso = Write("data/disc.iso", std::string(4096, 'i'));
  First.setProcessEnvironment(Env);
  First.start(Path("bin") + QStringLiteral("/norvane"), {});
  ASSERT_TRUE(WaitForTrace(QStringLiteral("ready"))) << Trace().toStdString();
  EXPECT_EQ(SecondStart({QString::fromStdString(iso)}), 0);
  EXPECT_TRUE(WaitForTrace(QStringLiteral("burn-iso ") + QString::fromStdString(iso) + QLatin1Char('\n')))
      << Trace().toStdString();
  EXPECT_FALSE(Trace().contains(QStringLiteral("queue disc.iso"))) << Trace().toStdString();
  // The list file the second start wrote was taken and removed.
  for (const auto& entry : fs::directory_iterator(Dir / "tmp"))
    EXPECT_EQ(entry.path().filename().string().rfind("norvane-image-", 0), std::string::npos) << entry.path();
  First.kill();
  First.waitForFinished(5000);

  // The same when the image starts the program.
  fs::remove(Dir / "trace.txt");
  First.start(Path("bin") + QStringLiteral("/norvane"), {QString::fromStdString(iso)});
  EXPECT_TRUE(WaitForTrace(QStringLiteral("burn-iso ") + QString::fromStdString(iso) + QLatin1Char('\n')))
      << Trace().toStdString();
  EXPECT_FALSE(Trace().contains(QStringLiteral("queue disc.iso"))) << Trace().toStdString();
}

// The first window fits the screen it opens on, whatever its size and
// scale factor, and so does a stored size from a larger screen.
TEST_F(HandoffProcess, TheWindowFitsTheScreenAtAnyScale) {
  struct TCase {
    int Width, Height;
    const char* Scale;
    int StoredWidth, StoredHeight;  // 0: no stored geometry
  };
  const TCase cases[] = {
      {1366, 768, "1", 0, 0},  {1366, 768, "2", 0, 0},       {800, 600, "1", 0, 0},
      {3840, 2160, "2", 0, 0}, {1366, 768, "1", 1900, 1150}, {1366, 768, "2", 1900, 1150},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Width) + "x" + std::to_string(c.Height) + " scale " + c.Scale + " stored " +
                 std::to_string(c.StoredWidth));
    fs::remove(Dir / "trace.txt");
    TSettingsTable table;
    std::string error;
    if (c.StoredWidth > 0) {
      TStoredSettings stored;
      stored.WindowLeft = 10;
      stored.WindowTop = 10;
      stored.WindowWidth = c.StoredWidth;
      stored.WindowHeight = c.StoredHeight;
      ASSERT_TRUE(SaveSettings(stored, table, SettingsFile(), "0", error)) << error;
    } else {
      ASSERT_TRUE(table.SaveSettingsFile(SettingsFile(), error)) << error;
    }
    const std::string screens =
        Write("screens.json",
              "{\"screens\": [{\"name\": \"s\", \"x\": 0, \"y\": 0, "
              "\"width\": " +
                  std::to_string(c.Width) + ", \"height\": " + std::to_string(c.Height) + "}]}");
    QProcessEnvironment env = Env;
    env.insert(QStringLiteral("QT_QPA_PLATFORM"),
               QStringLiteral("offscreen:configfile=") + QString::fromStdString(screens));
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(c.Scale));
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(Path("bin") + QStringLiteral("/norvane"), {});
    ASSERT_TRUE(WaitForTrace(QStringLiteral("ready"))) << Trace().toStdString();
    program.terminate();
    EXPECT_TRUE(program.waitForFinished(20000));
    // "window L T W H screen L T W H", the frame and the available area.
    const QString line = Trace().section(QLatin1Char('\n'), 0, 0);
    const QStringList v = line.split(QLatin1Char(' '));
    ASSERT_EQ(v.size(), 10) << line.toStdString();
    const int left = v[1].toInt(), top = v[2].toInt(), width = v[3].toInt(), height = v[4].toInt();
    const int aLeft = v[6].toInt(), aTop = v[7].toInt(), aWidth = v[8].toInt(), aHeight = v[9].toInt();
    EXPECT_EQ(aWidth, c.Width / QString::fromLatin1(c.Scale).toInt()) << line.toStdString();
    EXPECT_GE(left, aLeft) << line.toStdString();
    EXPECT_GE(top, aTop) << line.toStdString();
    EXPECT_LE(left + width, aLeft + aWidth) << line.toStdString();
    EXPECT_LE(top + height, aTop + aHeight) << line.toStdString();
    // Not shrunk where there is room (a scaled frame rounds to the pixel).
    if (c.StoredWidth == 0 && aWidth >= 1200 && aHeight >= 900) {
      EXPECT_NEAR(width, 1024, 2) << line.toStdString();
      EXPECT_NEAR(height, 720, 2) << line.toStdString();
    }
  }
}

}  // namespace
}  // namespace norvane
