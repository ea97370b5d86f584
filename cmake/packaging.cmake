# The Debian packages (make deb): "tarnvik" holds the agent, the updater, the signing tool,
# the units, the man pages and the starting program folder; "tarnvik-window" holds the window
# module and its autostart entry, so a headless terminal installs no Qt at all.
set(PKG "${CMAKE_SOURCE_DIR}/packaging")
set(MAN_OUT "${CMAKE_BINARY_DIR}/man")
set(MAN_PAGES tarnvik tvupd tarnvik-sign)
set(MAN_GZ)
foreach(page IN LISTS MAN_PAGES)
  add_custom_command(OUTPUT ${MAN_OUT}/${page}.1.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${MAN_OUT}
    COMMAND gzip -9n -c ${PKG}/man/${page}.1 > ${MAN_OUT}/${page}.1.gz
    DEPENDS ${PKG}/man/${page}.1)
  list(APPEND MAN_GZ ${MAN_OUT}/${page}.1.gz)
endforeach()
add_custom_command(OUTPUT ${MAN_OUT}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${MAN_OUT}
  COMMAND gzip -9n -c ${PKG}/changelog > ${MAN_OUT}/changelog.gz
  DEPENDS ${PKG}/changelog)
add_custom_target(tarnvik_docs ALL DEPENDS ${MAN_GZ} ${MAN_OUT}/changelog.gz)

install(TARGETS tarnvik tarnvik-sign RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT agent)
install(TARGETS tvupd RUNTIME DESTINATION ${CMAKE_INSTALL_LIBDIR}/tarnvik COMPONENT agent)
install(FILES ${MAN_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT agent)
install(FILES ${PKG}/tarnvik.service DESTINATION /lib/systemd/system COMPONENT agent)
install(FILES ${PKG}/tarnvik-user.service DESTINATION lib/systemd/user RENAME tarnvik.service COMPONENT agent)
install(FILES ${PKG}/home/Init.txt DESTINATION ${CMAKE_INSTALL_DATADIR}/tarnvik/home COMPONENT agent)
install(FILES ${PKG}/copyright ${MAN_OUT}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT agent)
if(TARNVIK_UI)
  install(TARGETS tarnvik-window LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/tarnvik COMPONENT window)
  install(FILES ${PKG}/tarnvik.desktop DESTINATION /etc/xdg/autostart COMPONENT window)
  install(FILES ${PKG}/tarnvik.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT window)
  install(FILES ${CMAKE_SOURCE_DIR}/res/icons/tarnvik.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
          COMPONENT window)
  install(FILES ${PKG}/copyright ${MAN_OUT}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tarnvik-window
          COMPONENT window)
  file(WRITE ${CMAKE_BINARY_DIR}/window-control/conffiles "/etc/xdg/autostart/tarnvik.desktop\n")
  set(CPACK_COMPONENTS_ALL agent window)
else()
  set(CPACK_COMPONENTS_ALL agent)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnvik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Tarnvik developers <developers@tarnvik.org>")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_AGENT_PACKAGE_NAME tarnvik)
set(CPACK_DEBIAN_AGENT_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_AGENT_DESCRIPTION "unattended file-transfer agent
Tarnvik keeps an ordered list of tasks and runs it periodically, at fixed
times or on demand; each task moves one file between local folders, FTP
servers, e-mail recipients and HTTP URLs. This package holds the headless
agent, its updater and signing tool, and the systemd units.")
set(CPACK_DEBIAN_AGENT_PACKAGE_CONTROL_EXTRA "${PKG}/postinst;${PKG}/prerm;${PKG}/postrm")
set(CPACK_DEBIAN_AGENT_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME tarnvik-window)
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "tarnvik (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_WINDOW_DESCRIPTION "window of the Tarnvik file-transfer agent
The Qt window and tray icon of the Tarnvik agent, loaded only when the
agent is started with its window, and the entry that starts it with the
desktop session.")
set(CPACK_DEBIAN_WINDOW_PACKAGE_CONTROL_EXTRA "${CMAKE_BINARY_DIR}/window-control/conffiles")
include(CPack)
