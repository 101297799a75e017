# The Debian package of the Linux tools (cpack -G DEB in a build folder; tools/package.sh): the
# window with its launcher, desktop entry, polkit action and icons, and corvane-fw. Configure with
# CMAKE_INSTALL_PREFIX=/usr for it (the package preset does).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvane-update-tool)
set(CPACK_PACKAGE_VENDOR Corvane)
set(CPACK_PACKAGE_CONTACT "Corvane support <support@corvane.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Updates the bridge firmware of Corvane external SSD enclosures (KTB716, KTB704)")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
# The libraries the programs link come from dpkg-shlibdeps (Qt, libudev, and libsystemd for the
# logind inhibitor locks that hold off sleep and shutdown during an update); Qt's platform plugins,
# pkexec and the fonts are loaded or run, not linked.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, pkexec")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation2")
include(CPack)
