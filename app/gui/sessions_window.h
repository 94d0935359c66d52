// TFormSessions: the window in which the user picks the session of a
// multisession disc that the next data burn continues. It shows the disc's
// medium and sizes and one row per session. It holds no engine object: the
// main window hands it a reader of the disc, a message box and what to do
// with the chosen session.
#pragma once

#include <QDialog>
#include <QStringList>
#include <cstdint>
#include <functional>

#include "app/shell/message_catalogue.h"

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace norvane {

// What the window needs to know about the inserted disc.
struct TSessionDiscInfo {
  bool Ready = false;    // a disc the drive can write to is in the tray
  uint8_t DiscType = 0;  // 0: unknown medium
  uint32_t FreeBlocks = 0;
  uint32_t TotalBlocks = 0;
  uint32_t SessionCount = 0;
};

struct TSessionsWindowHooks {
  std::function<TSessionDiscInfo()> ReadDisc;
  std::function<void(const QString& text)> ShowMessage;
  // The user chose this session (1..n) for the next burn.
  std::function<void(uint32_t session)> ChooseSession;
};

// The value labels' texts: medium, free, used and total ("0.00 MByte"), or
// "???" for each when the disc is not ready or of an unknown type.
QStringList SessionDiscTexts(const TSessionDiscInfo& disc);

class TFormSessions : public QDialog {
  Q_OBJECT
 public:
  TFormSessions(const TMessageCatalogue& catalogue, TSessionsWindowHooks hooks, QWidget* parent = nullptr);

  // Reads the disc again and rebuilds the labels and the list.
  void RefreshInfo();
  // The Import button: the focused row's session becomes the pending one.
  void ImportSession();

  QTreeWidget* TreeViewSessions() const { return TreeViewSessions_; }
  // Medium, free, used and total, in that order.
  QStringList ValueTexts() const;

 private:
  void ImportItem(const QTreeWidgetItem* item);
  QString T(int id) const;

  const TMessageCatalogue& Catalogue_;
  TSessionsWindowHooks Hooks_;
  QTreeWidget* TreeViewSessions_ = nullptr;
  QPushButton* ButtonImportSession_ = nullptr;
  QPushButton* ButtonRefreshInfo_ = nullptr;
  QPushButton* ButtonClose_ = nullptr;
  QLabel* LabelMedium_ = nullptr;
  QLabel* LabelDiscFreeSpace_ = nullptr;
  QLabel* LabelDiscUsedSpace_ = nullptr;
  QLabel* LabelDiscTotalSize_ = nullptr;
};

}  // namespace norvane
