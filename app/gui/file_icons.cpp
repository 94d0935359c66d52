#include "app/gui/file_icons.h"

#include <QApplication>
#include <QFileIconProvider>
#include <QHash>
#include <QMimeDatabase>
#include <QStyle>

#include "app/gui/theme_icons.h"

namespace norvane {

namespace {

// Without a desktop session (a bare X server, a window manager alone) Qt
// knows no icon theme but "hicolor", which holds almost no file icons. Then
// the first full theme installed stands in, as the desktops themselves do.
void ChooseIconThemeOnce() {
  static bool chosen = false;
  if (chosen) return;
  chosen = true;
  EnsureIconTheme();
  const QString current = QIcon::themeName();
  if (!current.isEmpty() && current != QLatin1String("hicolor")) return;
  for (const char* name : {"breeze", "Adwaita", "Papirus", "oxygen", "gnome", "Tango"}) {
    for (const QString& base : QIcon::themeSearchPaths()) {
      if (QFileInfo::exists(base + QLatin1Char('/') + QLatin1String(name) + QLatin1String("/index.theme"))) {
        QIcon::setThemeName(QLatin1String(name));
        return;
      }
    }
  }
}

QIcon BuiltInIcon(bool isDir) {
  QFileIconProvider provider;
  QIcon icon = provider.icon(isDir ? QAbstractFileIconProvider::Folder : QAbstractFileIconProvider::File);
  if (icon.isNull() && qApp != nullptr)
    icon = QApplication::style()->standardIcon(isDir ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
  return icon;
}

QIcon IconForMime(const QMimeType& mime, bool isDir) {
  static QHash<QString, QIcon> cache;
  const QString key = (isDir ? QStringLiteral("d:") : QStringLiteral("f:")) + mime.name();
  if (const auto it = cache.constFind(key); it != cache.constEnd()) return *it;
  ChooseIconThemeOnce();
  // The most particular icon first: the type's own, then that of the type
  // it derives from (an ISO image like a disc image), then the generic ones.
  QStringList names{mime.iconName()};
  QStringList generic{mime.genericIconName()};
  for (const QString& parent : mime.parentMimeTypes()) {
    const QMimeType p = QMimeDatabase().mimeTypeForName(parent);
    if (p.isValid()) {
      names << p.iconName();
      generic << p.genericIconName();
    }
  }
  // Disc images are what this program burns: themes without an icon of
  // their own for them still have the disc.
  if (mime.inherits(QStringLiteral("application/x-cd-image"))) names << QStringLiteral("media-optical");
  names << generic;
  names << (isDir ? QStringLiteral("folder") : QStringLiteral("text-x-generic"));
  QIcon icon;
  for (const QString& name : names) {
    if (name.isEmpty()) continue;
    icon = QIcon::fromTheme(name);
    if (!icon.isNull()) break;
  }
  if (icon.isNull()) icon = BuiltInIcon(isDir);
  cache.insert(key, icon);
  return icon;
}

QMimeType MimeFor(const QFileInfo& info) {
  static const QMimeDatabase db;
  if (info.isDir()) return db.mimeTypeForName(QStringLiteral("inode/directory"));
  QMimeType mime = db.mimeTypeForFile(info.filePath(), QMimeDatabase::MatchExtension);
  // Only files the name says nothing about are opened, so that a folder
  // of thousands of photos lists without reading each one.
  if (mime.isDefault() && info.isFile() && info.isReadable())
    mime = db.mimeTypeForFile(info, QMimeDatabase::MatchContent);
  return mime;
}

}  // namespace

QIcon FileIconFor(const QFileInfo& info) {
  // A queue item whose file is gone from the disk shows the plain file.
  if (!info.exists() && !info.isSymLink()) return IconForMime(QMimeType(), false);
  return IconForMime(MimeFor(info), info.isDir());
}

QIcon IconForPath(const QString& path, bool isDir) {
  static const QMimeDatabase db;
  const QMimeType mime = isDir ? db.mimeTypeForName(QStringLiteral("inode/directory"))
                               : db.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
  return IconForMime(mime, isDir);
}

QString FileTypeFor(const QFileInfo& info) { return FileLookFor(info).Type; }

TFileLook FileLookFor(const QFileInfo& info) {
  const QMimeType mime = MimeFor(info);
  return {IconForMime(mime, info.isDir()), mime.comment().isEmpty() ? mime.name() : mime.comment()};
}

}  // namespace norvane
