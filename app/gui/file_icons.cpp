#include "app/gui/file_icons.h"

#include <QApplication>
#include <QFileIconProvider>
#include <QHash>
#include <QMimeDatabase>
#include <QStyle>

#include "app/gui/theme_icons.h"

namespace norvane {

QIcon FileIconFor(const QFileInfo& info) {
  static QHash<QString, QIcon> cache;
  if (!info.exists() && !info.isSymLink()) {
    return ThemeIcon(QStringLiteral("text-x-generic"), QStyle::SP_FileIcon);
  }
  // The type by name only: views ask for icons at every repaint, and
  // reading each file's first bytes there would make large folders crawl.
  const QMimeType mime = QMimeDatabase().mimeTypeForFile(info, QMimeDatabase::MatchExtension);
  const QString key = mime.name();
  if (auto it = cache.constFind(key); it != cache.constEnd()) return it.value();
  QIcon icon = ThemeIcon(mime.iconName());
  if (icon.isNull()) icon = ThemeIcon(mime.genericIconName());
  if (icon.isNull()) {
    static const QFileIconProvider provider;
    icon = provider.icon(info.isDir() ? QFileIconProvider::Folder : QFileIconProvider::File);
  }
  if (icon.isNull())
    icon = QApplication::style()->standardIcon(info.isDir() ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
  cache.insert(key, icon);
  return icon;
}

}  // namespace norvane
