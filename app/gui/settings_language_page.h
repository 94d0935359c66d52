// The settings window's Language panel: the language files of the languages
// folder to choose from, and the check of a translation against English,
// which writes the list of its missing texts beside it.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>

#include "app/shell/message_catalogue.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace norvane {

class TSettingsLanguagePage : public QWidget {
  Q_OBJECT
 public:
  struct THooks {
    // A message box over the window, and a line for the main log (HTML).
    std::function<void(const QString& text)> ShowMessage;
    std::function<void(const QString& html)> AddLog;
  };

  TSettingsLanguagePage(const TMessageCatalogue& catalogue, THooks hooks, QWidget* parent = nullptr);

  // The language chosen in the list, in capitals; the language in force
  // when nothing is chosen.
  QString SelectedLanguage() const;
  // Writes "Differences_<language>.txt" for the chosen language and says
  // where; a failure is shown instead.
  void CheckSelectedLanguage();

 private:
  void ShowLanguageFile();

  const TMessageCatalogue& Catalogue_;
  THooks Hooks_;
  QListWidget* ListBoxLanguages_ = nullptr;
  QLabel* LabelLanguageFile_ = nullptr;
  QPushButton* ButtonCheckLanguage_ = nullptr;
};

}  // namespace norvane
