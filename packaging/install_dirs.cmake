# Where an installation puts the program's files, relative to the prefix.
# The virtual recorder's libraries are private to the program (nothing links
# them): they go to <libdir>/norvane, e.g. /usr/lib/norvane, and the program
# finds them relative to its own binary, so any prefix or DESTDIR works.
# Included by each folder that needs these names (they are folder-scoped).
include(GNUInstallDirs)
set(NORVANE_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/norvane)
file(RELATIVE_PATH NORVANE_PRIVATE_LIBDIR_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR}/norvane)
