/*
 * Keeps one running program per user through a lock file and a local socket, both in
 * RuntimeFolder(). The first start calls TryLock and then Listen. OnNewConnection drops peers of
 * other users, and OnReadyRead decodes each accepted socket's messages into ActivateRequested or
 * ArgumentsReceived. A later start, whose TryLock failed, calls HandOver: it pings, checks the
 * answer against kPingAnswer, asks for activation and, when it has arguments, sends one sized
 * command frame and waits for the done reply. Every message starts with a quint32 kind, and both
 * ends use the Qt 6.0 stream format.
 */
#include "app/gui/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

namespace norvane {

namespace {

// Message kinds on the wire; any other kind makes the server close the connection.
enum : quint32 { kMsgPing = 1, kMsgActivate = 2, kMsgCommand = 3, kMsgDone = 4 };

// A command's parameters travel as one sized frame: the size is read
// first, so a large command is waited for without parsing it again at
// every piece that arrives, and one beyond this is refused unread.
constexpr quint32 kMaxCommandBytes = TSingleInstance::kMaxCommandBytes;

QString SocketPath() { return TSingleInstance::RuntimeFolder() + QStringLiteral("instance.socket"); }
QString LockPath() { return TSingleInstance::RuntimeFolder() + QStringLiteral("instance.lock"); }

// Asks the kernel (SO_PEERCRED) for the connected process's user id; an invalid descriptor or a
// failed query counts as another user.
bool PeerIsSameUser(QLocalSocket* socket) {
  struct ucred cred {};
  socklen_t length = sizeof cred;
  const int fd = static_cast<int>(socket->socketDescriptor());
  return fd >= 0 && getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 && cred.uid == getuid();
}

}  // namespace

TSingleInstance::TSingleInstance(QObject* parent) : QObject(parent) {}

TSingleInstance::~TSingleInstance() {
  if (Server_ != nullptr) Server_->close();
  if (LockFd_ >= 0) ::close(LockFd_);
}

// Returns an empty string when the folder cannot be used. A failing mkdir is not checked, because
// the folder usually exists already and the lstat below decides.
QString TSingleInstance::RuntimeFolder() {
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  QString folder = !runtime.isEmpty() && runtime.startsWith('/')
                       ? QString::fromLocal8Bit(runtime) + QStringLiteral("/norvane/")
                       : QStringLiteral("/tmp/norvane-%1/").arg(getuid());
  const QByteArray native = QFile::encodeName(folder);
  ::mkdir(native.constData(), 0700);
  // lstat rather than stat, so a symbolic link at this path is judged as itself and refused as not
  // a directory.
  struct stat st {};
  // A folder of someone else (or a link planted in /tmp) is not ours to use.
  if (lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return {};
  // Group and other permission bits are removed so the lock and socket inside stay private.
  if ((st.st_mode & 077) != 0) ::chmod(native.constData(), 0700);
  return folder;
}

bool TSingleInstance::TryLock() {
  if (RuntimeFolder().isEmpty()) return true;  // no private folder: run alone without the lock
  // The descriptor stays open for the whole run, because the flock lasts as long as it does; the
  // destructor's close releases it. A file that cannot be opened lets the program run unlocked.
  LockFd_ = ::open(QFile::encodeName(LockPath()).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (LockFd_ < 0) return true;
  // LOCK_NB makes a held lock fail at once instead of blocking.
  if (::flock(LockFd_, LOCK_EX | LOCK_NB) != 0) {
    ::close(LockFd_);
    LockFd_ = -1;
    return false;
  }
  return true;
}

bool TSingleInstance::Listen() {
  if (RuntimeFolder().isEmpty()) return false;
  Server_ = new QLocalServer(this);
  // Restricts the socket file to its owner, on top of the peer check in OnNewConnection.
  Server_->setSocketOptions(QLocalServer::UserAccessOption);
  QLocalServer::removeServer(SocketPath());  // we hold the lock: any socket there is stale
  if (!Server_->listen(SocketPath())) return false;
  connect(Server_, &QLocalServer::newConnection, this, &TSingleInstance::OnNewConnection);
  return true;
}

void TSingleInstance::OnNewConnection() {
  while (QLocalSocket* socket = Server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (!PeerIsSameUser(socket)) {
      socket->abort();
      continue;
    }
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnReadyRead(socket); });
    // Bytes that arrived before readyRead was connected raise no signal, so they are read here.
    if (socket->bytesAvailable() > 0) OnReadyRead(socket);
  }
}

void TSingleInstance::OnReadyRead(QLocalSocket* socket) {
  QDataStream in(socket);
  in.setVersion(QDataStream::Qt_6_0);
  for (;;) {
    // Each round reads one message inside a transaction. When its bytes are not all there yet, the
    // read is rolled back, and the next readyRead starts again from the kind.
    in.startTransaction();
    quint32 kind = 0;
    QStringList arguments;
    in >> kind;
    if (kind == kMsgCommand) {
      quint32 size = 0;
      in >> size;
      // The size is checked before its bytes are waited for, so a frame over the limit is refused
      // without being buffered.
      if (in.status() == QDataStream::Ok && size > kMaxCommandBytes) {
        in.abortTransaction();
        socket->abort();
        return;
      }
      if (in.status() != QDataStream::Ok || socket->bytesAvailable() < size) {
        in.rollbackTransaction();
        return;
      }
      QByteArray frame(static_cast<qsizetype>(size), Qt::Uninitialized);
      in.readRawData(frame.data(), static_cast<int>(size));
      // The frame is decoded on its own, so a list that runs past its declared size fails here and
      // closes the connection.
      QDataStream command(frame);
      command.setVersion(QDataStream::Qt_6_0);
      command >> arguments;
      if (command.status() != QDataStream::Ok) {
        in.abortTransaction();
        socket->abort();
        return;
      }
    }
    if (!in.commitTransaction()) return;
    QDataStream out(socket);
    out.setVersion(QDataStream::Qt_6_0);
    // Activate gets no reply. A command is answered with kMsgDone only after ArgumentsReceived was
    // emitted, which is what HandOver waits for. The loop then goes on to a message already
    // buffered, such as a command sent right behind an activate.
    switch (kind) {
      case kMsgPing:
        out << kPingAnswer;
        break;
      case kMsgActivate:
        emit ActivateRequested();
        break;
      case kMsgCommand:
        emit ArgumentsReceived(arguments);
        out << quint32(kMsgDone);
        break;
      default:
        socket->abort();
        return;
    }
    socket->flush();
  }
}

bool TSingleInstance::HandOver(const QStringList& arguments, int timeoutMs) {
  if (RuntimeFolder().isEmpty()) return false;
  QLocalSocket socket;
  // The running instance may still be starting: its lock is taken before
  // it listens.
  QElapsedTimer clock;
  clock.start();
  // Retries every 100 ms, with each attempt waiting up to 1 s, for about 5 s in total.
  for (;;) {
    socket.connectToServer(SocketPath());
    if (socket.waitForConnected(1000)) break;
    if (clock.elapsed() > 5000) return false;
    QThread::msleep(100);
  }
  QDataStream out(&socket);
  out.setVersion(QDataStream::Qt_6_0);
  out << quint32(kMsgPing);
  socket.flush();
  quint32 answer = 0;
  QDataStream in(&socket);
  in.setVersion(QDataStream::Qt_6_0);
  while (socket.bytesAvailable() < 4)
    if (!socket.waitForReadyRead(2000)) return false;
  in >> answer;
  if (answer != kPingAnswer) return false;
  // Activate, size and frame go out in one flush. The frame is serialised first so that its byte
  // count can precede it, as OnReadyRead expects.
  out << quint32(kMsgActivate);
  if (!arguments.isEmpty()) {
    QByteArray frame;
    QDataStream command(&frame, QIODevice::WriteOnly);
    command.setVersion(QDataStream::Qt_6_0);
    command << arguments;
    if (frame.size() > static_cast<qsizetype>(kMaxCommandBytes)) return false;
    out << quint32(kMsgCommand) << quint32(frame.size());
    out.writeRawData(frame.constData(), static_cast<int>(frame.size()));
  }
  socket.flush();
  if (!arguments.isEmpty()) {
    // Only a command is answered; timeoutMs bounds the wait for the running instance to handle the
    // arguments.
    while (socket.bytesAvailable() < 4)
      if (!socket.waitForReadyRead(timeoutMs)) return false;
    in >> answer;
    if (answer != kMsgDone) return false;
  }
  socket.disconnectFromServer();
  return true;
}

}  // namespace norvane
