/*
 * Installs at most one of Qt's own base translations into the application. Apply first removes any
 * translator it installed earlier and maps the language to a Qt locale. It then loads
 * qtbase_<locale> from Qt's translations folder, or from the test override, and keeps the
 * translator and its file path until the next Apply or destruction.
 */
#include "app/gui/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "app/shell/system_language.h"

namespace norvane {

namespace {

QString& FolderOverride() {
  // One folder is shared by every instance; while it is empty, Qt's own translations path is used.
  static QString folder;
  return folder;
}

}  // namespace

TQtTranslations::TQtTranslations(QObject* parent) : QObject(parent) {}

TQtTranslations::~TQtTranslations() { Remove(); }

void TQtTranslations::SetFolderForTesting(const QString& folder) { FolderOverride() = folder; }

void TQtTranslations::Remove() {
  if (Translator_ == nullptr) return;
  QCoreApplication::removeTranslator(Translator_);
  delete Translator_;
  Translator_ = nullptr;
  Installed_.clear();
}

bool TQtTranslations::Apply(std::string_view language) {
  Remove();
  const QString locale = QString::fromStdString(QtLocaleOfLanguage(language));
  if (locale.isEmpty()) return false;
  const QString folder =
      FolderOverride().isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : FolderOverride();
  auto* translator = new QTranslator(this);
  const QString file = QStringLiteral("qtbase_") + locale;
  // A translator that fails to load or install is deleted at once, so Translator_ stays null and
  // InstalledFile reports empty.
  if (!translator->load(file, folder) || !QCoreApplication::installTranslator(translator)) {
    delete translator;
    return false;
  }
  Translator_ = translator;
  Installed_ = translator->filePath();
  return true;
}

}  // namespace norvane
