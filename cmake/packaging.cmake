# The Debian package of the Linux tools (cpack -G DEB in a build folder; tools/package.sh): the
# window with its launcher, device helper, desktop entry, polkit action and icons, and corvane-fw,
# with the manual pages, the copyright file and the changelog that Debian expects of a package
# (packaging/). Configure with CMAKE_INSTALL_PREFIX=/usr for it (the package preset does), and
# with Debian's hardening flags (tools/package.sh passes dpkg-buildflags' own).
include(GNUInstallDirs)

# Manual pages and the changelog are installed compressed, as Debian keeps them: gzip -9 without
# a name or time stamp, so that the same sources give the same bytes.
set(packaging_dir ${CMAKE_SOURCE_DIR}/packaging)
set(compressed_docs)
foreach(source man/corvane-fw.1 man/corvane-update.1 debian/changelog)
  get_filename_component(name ${source} NAME)
  set(compressed ${CMAKE_BINARY_DIR}/packaging/${name}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
    # The shell that runs the command writes gzip's output to the file.
    COMMAND gzip -9nc ${packaging_dir}/${source} > ${compressed}
    DEPENDS ${packaging_dir}/${source}
    COMMENT "Compressing ${source}")
  list(APPEND compressed_docs ${compressed})
endforeach()
add_custom_target(corvane_compressed_docs ALL DEPENDS ${compressed_docs})
install(FILES ${CMAKE_BINARY_DIR}/packaging/corvane-fw.1.gz
              ${CMAKE_BINARY_DIR}/packaging/corvane-update.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
set(package_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/corvane-update-tool)
install(FILES ${packaging_dir}/debian/copyright DESTINATION ${package_doc_dir})
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION ${package_doc_dir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvane-update-tool)
set(CPACK_PACKAGE_VENDOR Corvane)
set(CPACK_PACKAGE_CONTACT "Corvane support <support@corvane.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "updates the bridge firmware of Corvane external SSD enclosures")
# The long description, one paragraph a line group; CPack indents it as the control file wants.
set(CPACK_PACKAGE_DESCRIPTION
    "The Corvane Update Tool finds a Corvane external SSD enclosure attached over
USB, identifies the bridge chip inside it (KTB716, USB to NVMe; KTB704, USB to
SATA), reads its firmware version and offers the update. The update writes the
firmware in pieces, reads it back and compares it, and keeps the enclosure's
configuration block; it reports success only when all of that succeeded.

The package holds the window (corvane-update), which runs as the user and sends
its device requests through a small helper started with pkexec, and the command
line tool (corvane-fw), which does the same scan, check and update.")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://corvane.example")
# Folders in the package as Debian has them, whatever this machine's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The libraries the programs link come from dpkg-shlibdeps (Qt, libudev, and libsystemd for the
# logind inhibitor locks that hold off sleep and shutdown during an update); Qt's platform plugins
# and the fonts are loaded, not linked. pkexec is recommended, not required: without it the window
# goes on with the user's own rights (a member of the group disk needs none more).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec, fonts-liberation2")
include(CPack)
