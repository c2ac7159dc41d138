# The Debian package: cpack -G DEB in a build tree (tests/package.sh builds
# and checks it). Name, version and revision come from CMakeLists.txt, the
# same values the banner shows.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestal)
set(CPACK_PACKAGE_VERSION "${KESTAL_VERSION}")
set(CPACK_PACKAGE_VENDOR "the Kestal developers")
set(CPACK_PACKAGE_CONTACT "Kestal developers <kestal@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "run commands every so many days, at boot or login")
set(CPACK_PACKAGE_DESCRIPTION
"Kestal keeps a small schedule of maintenance commands, such as a backup
every 7 days or a disk check every 30, in one text file. Called from a login
profile, a boot service or a cron @reboot line, it shows which commands are
due, asks for each whether to run it now, skip it or reset its date, starts
the ones accepted and writes today's date over the entry's date in place.
A command that is skipped or cannot be started is offered again next time.
.
It can also list what is due in a form for scripts, check a schedule for
mistakes before the next boot, keep a failed job due, and log outcomes.
.
On a desktop, kestal -notify shows a notification of what is due, with
Run now and Later, from an autostart entry or a daily user timer.")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_PACKAGE_VERSION "${KESTAL_VERSION}")
set(CPACK_DEBIAN_PACKAGE_RELEASE "${KESTAL_PACKAGE_REVISION}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# -notify loads libsystemd.so.0 with dlopen, which shlibdeps cannot see;
# every other path runs without it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsystemd0")

# Debian's documentation layout (the manual page and changelog compressed,
# the licence as the copyright file) is made in the staging tree, so that
# cmake --install keeps the plain files.
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/debian/staging.cmake")
set(CPACK_KESTAL_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
set(CPACK_KESTAL_DEB_VERSION "${KESTAL_VERSION}-${KESTAL_PACKAGE_REVISION}")

include(CPack)
