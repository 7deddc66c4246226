# The Debian package (scripts/package): everything `cmake --install` puts
# under /usr, with its library dependencies computed by dpkg-shlibdeps.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillarn-launcher)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "full-screen activity launcher for a supervised computer")
set(CPACK_PACKAGE_DESCRIPTION "A child-friendly kiosk launcher. It shows the activities that the
supervising service quillarnd allows as big tiles and starts the one the child
picks with a mouse, a keyboard or a game controller.
.
The same program is a one-shot client for compositor key bindings (volume,
brightness, mute, stop the running activity) and for an idle manager.")
set(CPACK_PACKAGE_CONTACT "${QUILLARN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
# Read aloud (--read-aloud) speaks through speech-dispatcher and its eSpeak NG
# voice; without them the launcher works as ever and says nothing.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "hicolor-icon-theme, speech-dispatcher, speech-dispatcher-espeak-ng")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "sway, swayidle, cage, dbus-user-session")
include(CPack)
