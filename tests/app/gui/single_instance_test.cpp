// The running program's hand-off socket, spoken to as a second start
// does: a command in pieces arrives whole, and one beyond the size limit is
// refused from its header, without the window's thread waiting for (or
// parsing) its body.
#include "app/gui/single_instance.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDataStream>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <functional>

namespace norvane {
namespace {

bool RunUntil(const std::function<bool()>& done, int ms = 5000) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

class SingleInstanceSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(run_.isValid());
    previous_ = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", run_.path().toLocal8Bit());
    ASSERT_TRUE(instance_.TryLock());
    ASSERT_TRUE(instance_.Listen());
    QObject::connect(&instance_, &TSingleInstance::ArgumentsReceived,
                     [this](const QStringList& a) { received_ << a; });
    client_.connectToServer(TSingleInstance::RuntimeFolder() + QStringLiteral("instance.socket"));
    ASSERT_TRUE(RunUntil([this] { return client_.state() == QLocalSocket::ConnectedState; }));
  }
  void TearDown() override { qputenv("XDG_RUNTIME_DIR", previous_); }

  // The command message's header: its kind (3) and the frame's size.
  static QByteArray Header(quint32 size) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << quint32(3) << size;
    return bytes;
  }

  QTemporaryDir run_;
  QByteArray previous_;
  TSingleInstance instance_;
  QLocalSocket client_;
  QList<QStringList> received_;
};

TEST_F(SingleInstanceSocket, ACommandSentInPiecesArrivesWhole) {
  QStringList paths;
  for (int i = 0; i < 20000; ++i) paths << QStringLiteral("/home/user/music/track %1.flac").arg(i);
  QByteArray frame;
  QDataStream command(&frame, QIODevice::WriteOnly);
  command.setVersion(QDataStream::Qt_6_0);
  command << paths;
  const QByteArray message = Header(static_cast<quint32>(frame.size())) + frame;
  for (qsizetype at = 0; at < message.size(); at += 4096) {
    client_.write(message.mid(at, 4096));
    client_.flush();
    QApplication::processEvents();
  }
  ASSERT_TRUE(RunUntil([this] { return !received_.isEmpty(); }));
  EXPECT_EQ(received_.first(), paths);
}

TEST_F(SingleInstanceSocket, ACommandBeyondTheLimitIsRefusedFromItsHeader) {
  client_.write(Header(TSingleInstance::kMaxCommandBytes + 1));
  client_.flush();
  // The body never comes: the refusal cannot have waited for it.
  EXPECT_TRUE(RunUntil([this] { return client_.state() == QLocalSocket::UnconnectedState; }));
  EXPECT_TRUE(received_.isEmpty());
}

}  // namespace
}  // namespace norvane
