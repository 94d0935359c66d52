// Qt's own texts (standard buttons, file dialogs, context menus of edit
// boxes) in the program's language, from the translations the distribution
// ships with Qt.
#pragma once

#include <QObject>
#include <QString>
#include <string_view>

class QTranslator;

namespace norvane {

class TQtTranslations : public QObject {
  Q_OBJECT
 public:
  explicit TQtTranslations(QObject* parent = nullptr);
  ~TQtTranslations() override;

  // Replaces the installed translation by the one for this catalogue
  // language; English, and a language Qt has no translation for, leave
  // Qt's own English texts. True when a translation is installed.
  bool Apply(std::string_view language);
  // The file installed, empty when none.
  QString InstalledFile() const { return Installed_; }

  // Where Qt's translations are looked for (Qt's own path unless set).
  static void SetFolderForTesting(const QString& folder);

 private:
  void Remove();

  QTranslator* Translator_ = nullptr;
  QString Installed_;
};

}  // namespace norvane
