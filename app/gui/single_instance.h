// One running program per user. The first start holds a lock file and
// listens on a local socket in the user's runtime folder (mode 0700, peers
// of other users refused); a second start connects, asks the first to come
// to the front, hands its parameters over and exits.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

namespace norvane {

class TSingleInstance : public QObject {
  Q_OBJECT
 public:
  // Answer to a ping, so a stale socket of another program is not taken for us.
  static constexpr quint32 kPingAnswer = 234539;
  // The largest command handed over (some 100000 paths): a larger one is
  // refused, and the connection that sent it closed.
  static constexpr quint32 kMaxCommandBytes = 32u << 20;

  explicit TSingleInstance(QObject* parent = nullptr);
  ~TSingleInstance() override;

  // $XDG_RUNTIME_DIR/norvane/, else /tmp/norvane-<uid>/; created 0700 and
  // refused when another user owns it.
  static QString RuntimeFolder();

  // Takes the instance lock; false when another process of this user holds it.
  bool TryLock();
  // Starts listening (after TryLock succeeded).
  bool Listen();
  // As a second start: activates the running instance and, when there are
  // arguments, hands them over and waits until they were handled.
  static bool HandOver(const QStringList& arguments, int timeoutMs = 30000);

 signals:
  void ActivateRequested();
  void ArgumentsReceived(const QStringList& arguments);

 private:
  void OnNewConnection();
  void OnReadyRead(QLocalSocket* socket);

  QLocalServer* Server_ = nullptr;
  int LockFd_ = -1;
};

}  // namespace norvane
