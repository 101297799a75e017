# Runs at install time (cmake --install, and CPack), when the final prefix is known: the launcher
# must name the window program where it is installed, the polkit action the device helper, and
# the desktop entry the launcher. Expects CORVANE_DESKTOP_SOURCE_DIR, CORVANE_DESKTOP_BINARY_DIR,
# CORVANE_BINDIR and CORVANE_LIBEXECDIR (relative or absolute, as GNUInstallDirs gives them).
foreach(dir BINDIR LIBEXECDIR)
  if(IS_ABSOLUTE "${CORVANE_${dir}}")
    set(full_${dir} "${CORVANE_${dir}}")
  else()
    set(full_${dir} "${CMAKE_INSTALL_PREFIX}/${CORVANE_${dir}}")
  endif()
endforeach()
set(CORVANE_WINDOW_PROGRAM "${full_LIBEXECDIR}/corvane/corvane-update")
set(CORVANE_DEVICE_HELPER "${full_LIBEXECDIR}/corvane/corvane-device-helper")
set(CORVANE_LAUNCHER "${full_BINDIR}/corvane-update")
foreach(file corvane-update corvane-update.desktop example.corvane.update-tool.device-helper.policy)
  configure_file("${CORVANE_DESKTOP_SOURCE_DIR}/${file}.in" "${CORVANE_DESKTOP_BINARY_DIR}/${file}"
                 @ONLY)
endforeach()
