// The icon a file manager shows for a file or folder: by its MIME type from
// the desktop's icon theme.
#pragma once

#include <QFileInfo>
#include <QIcon>

namespace norvane {

// The theme's icon for the type (its own name, then its generic name), else
// Qt's file icon provider's. A path that does not exist gets the generic
// file icon. Icons are looked up once per MIME type.
QIcon FileIconFor(const QFileInfo& info);

}  // namespace norvane
