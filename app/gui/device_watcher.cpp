/*
 * Watches udev's netlink monitor for whole block disks and turns a disc being inserted into or
 * removed from an optical drive into a MediaChanged signal carrying that drive's letter. The
 * constructor sets up the udev context, a monitor filtered to block disks, and a socket notifier
 * on the monitor's descriptor. Each time the descriptor is readable, OnReadable takes one event
 * and emits only for a "change" with DISK_MEDIA_CHANGE=1 on a /dev/srN node. If any setup step
 * fails, no notifier exists and nothing is ever emitted.
 */
#include "app/gui/device_watcher.h"

#include <libudev.h>

#include <QSocketNotifier>
#include <cstring>
#include <string>

namespace norvane {

char DriveLetterOfNode(std::string_view node) {
  constexpr std::string_view kPrefix = "/dev/sr";
  // Another prefix, or "/dev/sr" with no number after it, gives 0; for example "/dev/sr1" gives
  // 'D'.
  if (node.substr(0, kPrefix.size()) != kPrefix || node.size() == kPrefix.size()) return 0;
  int n = 0;
  for (const char c : node.substr(kPrefix.size())) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
    // Stopping as soon as the number passes 23 keeps long digit strings from overflowing n;
    // "/dev/sr24" gives 0.
    if (n > 23) return 0;  // letters end at Z
  }
  return static_cast<char>('C' + n);
}

TDeviceWatcher::TDeviceWatcher(QObject* parent) : QObject(parent) {
  Udev_ = udev_new();
  if (Udev_ == nullptr) return;
  Monitor_ = udev_monitor_new_from_netlink(Udev_, "udev");
  if (Monitor_ == nullptr) return;
  if (udev_monitor_filter_add_match_subsystem_devtype(Monitor_, "block", "disk") < 0 ||
      udev_monitor_enable_receiving(Monitor_) < 0) {
    // The udev context stays allocated here and the destructor frees it.
    udev_monitor_unref(Monitor_);
    Monitor_ = nullptr;
    return;
  }
  Notifier_ = new QSocketNotifier(udev_monitor_get_fd(Monitor_), QSocketNotifier::Read, this);
  connect(Notifier_, &QSocketNotifier::activated, this, &TDeviceWatcher::OnReadable);
}

TDeviceWatcher::~TDeviceWatcher() {
  if (Monitor_ != nullptr) udev_monitor_unref(Monitor_);
  if (Udev_ != nullptr) udev_unref(Udev_);
}

void TDeviceWatcher::OnReadable() {
  udev_device* device = udev_monitor_receive_device(Monitor_);
  if (device == nullptr) return;
  const char* action = udev_device_get_action(device);
  const char* node = udev_device_get_devnode(device);
  // The sr driver reports an inserted or removed disc as a "change" with
  // DISK_MEDIA_CHANGE=1 (and the cdrom_id properties updated).
  const char* media = udev_device_get_property_value(device, "DISK_MEDIA_CHANGE");
  const bool change = action != nullptr && std::strcmp(action, "change") == 0;
  const bool mediaChange = media != nullptr && std::strcmp(media, "1") == 0;
  const char letter = node != nullptr ? DriveLetterOfNode(node) : 0;
  // The action, node and property strings belong to the device, so they are all compared before it
  // is released.
  udev_device_unref(device);
  if (change && mediaChange && letter != 0) emit MediaChanged(letter);
}

}  // namespace norvane
