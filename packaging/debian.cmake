# The Debian package: cpack -G DEB in the build folder (scripts/package).
#
# The programs load FFmpeg with dlopen, by the sonames of the headers they
# were built with, so dpkg-shlibdeps cannot see those libraries: they are
# named here, from the same major versions (Debian names a library's package
# after its soname: libavcodec.so.59 is in libavcodec59).
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/install_dirs.cmake)
set(NORVANE_DEB_MAINTAINER "Norvane developers <maintainers@norvane.example>"
    CACHE STRING "Name and address in the Debian package's Maintainer field and changelog")

find_package(PkgConfig REQUIRED)
pkg_check_modules(NORVANE_DEB_FFMPEG REQUIRED libavformat libavcodec libavutil libswresample)
set(norvane_ffmpeg_depends)
foreach(lib libavformat libavcodec libavutil libswresample)
  string(REGEX MATCH "^[0-9]+" major "${NORVANE_DEB_FFMPEG_${lib}_VERSION}")
  list(APPEND norvane_ffmpeg_depends "${lib}${major}")
endforeach()
list(JOIN norvane_ffmpeg_depends ", " norvane_ffmpeg_depends)

# What every Debian package carries in its documentation folder: the
# copyright in machine-readable form and a compressed changelog (gzip -n,
# so the package is the same on every build).
# A package built from the project's own tree is a native one: its
# changelog is changelog.gz.
set(norvane_changelog ${CMAKE_BINARY_DIR}/packaging/changelog)
string(TIMESTAMP norvane_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${norvane_changelog}
     "norvane (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
     "  * Release ${PROJECT_VERSION}.\n\n"
     " -- ${NORVANE_DEB_MAINTAINER}  ${norvane_changelog_date}\n")
find_program(NORVANE_GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT ${norvane_changelog}.gz
  COMMAND ${NORVANE_GZIP} -9nfk ${norvane_changelog}
  DEPENDS ${norvane_changelog}
  VERBATIM)
add_custom_target(norvane_deb_changelog ALL DEPENDS ${norvane_changelog}.gz)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/norvane)
# Only the package takes the changelog (component Debian, below).
install(FILES ${norvane_changelog}.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/norvane COMPONENT Debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME norvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${NORVANE_DEB_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};Norvane;ALL;/" "${CMAKE_BINARY_DIR};Norvane;Debian;/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${NORVANE_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION otherosfs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${norvane_ffmpeg_depends}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "disc burner for data discs, audio CDs and ISO images")
# CPack puts the summary first and indents the rest; an empty line parts
# paragraphs.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Norvane burns CDs, DVDs and Blu-ray discs. It writes data discs (ISO 9660
with Rock Ridge and Joliet, optionally a UDF bridge and a boot image)
streamed straight from the files, ISO images, and audio CDs disc-at-once
with CD-Text; it erases, verifies and continues multisession discs.

The package holds the desktop program, norvane, the command-line program,
norvane-cli, and a virtual recorder that stands in for a drive.")
include(CPack)
