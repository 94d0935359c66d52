// Icons and type names of files and folders as the desktop shows them: the
// icon theme's icon for the file's MIME type, with the style's own file and
// folder icons where the theme has none. For the main thread only (icons
// are cached by MIME type).
#pragma once

#include <QFileInfo>
#include <QIcon>
#include <QString>

namespace norvane {

// The icon of an existing file or folder. A file whose name says nothing
// (no known extension) is recognised by its first bytes.
QIcon FileIconFor(const QFileInfo& info);

// The icon by name alone, for paths that need not exist (no disk access
// beyond what the caller already knows: isDir).
QIcon IconForPath(const QString& path, bool isDir);

// The MIME type's description in the user's language ("PNG image",
// "folder"), or its name when the database has no description.
QString FileTypeFor(const QFileInfo& info);

// Both at once, the file's type found once.
struct TFileLook {
  QIcon Icon;
  QString Type;
};
TFileLook FileLookFor(const QFileInfo& info);

}  // namespace norvane
