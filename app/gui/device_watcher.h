// Media changes of optical drives, from the udev monitor of block devices:
// the letter of the drive whose disc was inserted or removed.
#pragma once

#include <QObject>
#include <string_view>

struct udev;
struct udev_monitor;
class QSocketNotifier;

namespace norvane {

// "C" + N for /dev/srN, the drive layer's letters; 0 for anything else.
char DriveLetterOfNode(std::string_view devnode);

class TDeviceWatcher : public QObject {
  Q_OBJECT
 public:
  explicit TDeviceWatcher(QObject* parent = nullptr);
  ~TDeviceWatcher() override;
  bool Active() const { return Monitor_ != nullptr; }

 signals:
  void MediaChanged(char letter);

 private:
  void OnReadable();
  udev* Udev_ = nullptr;
  udev_monitor* Monitor_ = nullptr;
  QSocketNotifier* Notifier_ = nullptr;
};

}  // namespace norvane
