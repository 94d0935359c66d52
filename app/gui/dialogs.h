// The program's smaller windows, each captioned from its catalogue section:
// the confirmation dialog, the language choice, the burn mode choice, the
// shutdown countdown, the disc information, an item's properties, the
// add-files window and the settings window.
#pragma once

#include <QDialog>
#include <QStringList>
#include <functional>

#include "app/compilation/compilation.h"
#include "app/shell/message_catalogue.h"
#include "app/shell/settings.h"

class QCheckBox;
class QLabel;
class QListWidget;
class QTimer;
class QTreeView;
class QFileSystemModel;

namespace norvane {

// TFormWarning: Yes / No / Cancel and "Don't display this message again".
class TFormWarning : public QDialog {
  Q_OBJECT
 public:
  TFormWarning(const TMessageCatalogue& catalogue, const QString& caption, const QString& text,
               bool initialCheck, QWidget* parent = nullptr);
  bool Yes() const { return Yes_; }
  bool DontAsk() const;

 private:
  QCheckBox* CheckBoxDontDisplay_ = nullptr;
  bool Yes_ = false;
};

// TFormSelectLanguage: the first-start choice, with `preselected` chosen
// (ENGLISH when the list does not hold it).
class TFormSelectLanguage : public QDialog {
  Q_OBJECT
 public:
  TFormSelectLanguage(const QStringList& languages, QWidget* parent = nullptr,
                      const QString& preselected = QStringLiteral("ENGLISH"));
  QString Chosen() const;

 private:
  QListWidget* ListBox_ = nullptr;
};

// TFormSelectBurnMode: 0 cancel, 1 data, 2 audio. runModal, when set, is
// given the window instead of running it.
int SelectBurnMode(const TMessageCatalogue& catalogue, QWidget* parent,
                   const std::function<void(QDialog&)>& runModal = {});

// TFormShutDown: counts down from 10 and then calls powerOff.
class TFormShutDown : public QDialog {
  Q_OBJECT
 public:
  TFormShutDown(const TMessageCatalogue& catalogue, std::function<void()> powerOff,
                QWidget* parent = nullptr);
  int Remaining() const { return Remaining_; }
  void Tick();

 private:
  std::function<void()> PowerOff_;
  QTimer* TimerShutDown_ = nullptr;
  QLabel* LabelSecondsRemaining_ = nullptr;
  int Remaining_ = 10;
};

struct TDiscInfoValues {
  bool Known = false;
  bool Erasable = false;
  uint8_t DiscType = 0;
  uint32_t FreeBlocks = 0;
  uint32_t TotalBlocks = 0;
};
// TFormDiscInfo's texts: erasable, medium, free, total and used ("0.00 MByte").
QStringList DiscInfoTexts(const TMessageCatalogue& catalogue, const TDiscInfoValues& v);
// The window, non-modal and freed when closed.
QDialog* ShowDiscInfo(const TMessageCatalogue& catalogue, const TDiscInfoValues& v, QWidget* parent);

// TFormProperties, non-modal, freed when closed.
// The item's properties. For an audio file with `onApply`, also what it
// becomes on a disc (CD-Text, ISRC, pause before it), filled from its tags
// until edited; Apply hands the values over.
void ShowProperties(const TMessageCatalogue& catalogue, const TCompilationNode* node, QWidget* parent,
                    std::function<void(const TAudioTrackEdits&)> onApply = {});

// TFormSelectFilesDirectories: the chosen paths in selection order.
QStringList SelectFilesDirectories(const TMessageCatalogue& catalogue, TStoredSettings& settings,
                                   QWidget* parent);

// What the settings window asks of the program while it is open.
struct TSettingsWindowHooks {
  // The window's values went into the settings (Apply and OK): the program
  // takes them up and saves them.
  std::function<void()> Applied;
  // Loads the language chosen in the Language panel (not saving), on Apply and OK.
  std::function<void(const QString& language)> SetLanguage;
  std::function<void(const QString& text)> ShowMessage;
  std::function<void(const QString& html)> AddLog;
};

// TFormSettings: edits the settings the program reads; Apply keeps it
// open. True when closed with OK.
bool EditSettings(const TMessageCatalogue& catalogue, TStoredSettings& settings, QWidget* parent,
                  const TSettingsWindowHooks& hooks = {});

}  // namespace norvane
