// Icons from the desktop's icon theme by their freedesktop.org names, with
// the style's own pictures where the theme has none, and the program's own
// icon.
#pragma once

#include <QIcon>
#include <QString>
#include <QStyle>

namespace norvane {

// Under a bare X server, a desktop without an icon theme setting or a
// platform without desktop integration, Qt finds no theme or only
// "hicolor", which holds application icons alone: the icon folders of the
// system are searched and the widely installed Adwaita theme is named as
// the fallback there. Idempotent.
void EnsureIconTheme();

// The theme's icon of this name; the style's standard picture when the
// theme lacks it (a null icon when neither exists and no fallback is given).
QIcon ThemeIcon(const QString& name, QStyle::StandardPixmap fallback);
QIcon ThemeIcon(const QString& name);

// The program's icon: the installed theme's "norvane", else the copy built
// into the program.
QIcon ProgramIcon();

}  // namespace norvane
