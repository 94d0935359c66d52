#include "app/gui/theme_icons.h"

#include <QApplication>
#include <QDir>
#include <QStandardPaths>

// The icons live in a static library: their resource registers only when
// asked for by name (outside any namespace).
static void InitProgramIconResource() { Q_INIT_RESOURCE(norvane_icons); }

namespace norvane {

void EnsureIconTheme() {
  static bool done = false;
  if (done) return;
  done = true;
  // Platforms without a desktop integration (offscreen, minimal) look for
  // themes in the program's resources only: the freedesktop.org folders
  // are added.
  QStringList paths = QIcon::themeSearchPaths();
  for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
    const QString icons = data + QStringLiteral("/icons");
    if (!paths.contains(icons) && QDir(icons).exists()) paths << icons;
  }
  if (paths != QIcon::themeSearchPaths()) QIcon::setThemeSearchPaths(paths);
  if (QIcon::themeName().isEmpty()) QIcon::setThemeName(QStringLiteral("hicolor"));
  if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == QStringLiteral("hicolor"))
    QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
}

QIcon ThemeIcon(const QString& name) {
  EnsureIconTheme();
  return QIcon::fromTheme(name);
}

QIcon ThemeIcon(const QString& name, QStyle::StandardPixmap fallback) {
  QIcon icon = ThemeIcon(name);
  if (!icon.isNull()) return icon;
  return QApplication::style()->standardIcon(fallback);
}

QIcon ProgramIcon() {
  QIcon icon = ThemeIcon(QStringLiteral("norvane"));
  if (!icon.isNull()) return icon;
  static const bool registered = (InitProgramIconResource(), true);
  (void)registered;
  QIcon builtIn;
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
    builtIn.addFile(QStringLiteral(":/icons/hicolor/%1x%1/apps/norvane.png").arg(size), QSize(size, size));
  builtIn.addFile(QStringLiteral(":/icons/hicolor/scalable/apps/norvane.svg"));
  return builtIn;
}

}  // namespace norvane
