# Installation and the Debian package: both programs, their manual pages, the
# bash completion and the hardware notes.
include(GNUInstallDirs)

# The pages carry the project's version; their date honours SOURCE_DATE_EPOCH,
# so that a rebuild of the same source gives the same package.
string(TIMESTAMP KORVATH_MAN_DATE "%Y-%m-%d" UTC)
set(korvath_man_pages)
foreach(page korvath.1 korvath-convert.1)
  configure_file(${PROJECT_SOURCE_DIR}/man/${page}.in ${PROJECT_BINARY_DIR}/man/${page} @ONLY)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/${page}.gz
    COMMAND gzip -9 -n -c ${PROJECT_BINARY_DIR}/man/${page} > ${PROJECT_BINARY_DIR}/man/${page}.gz
    DEPENDS ${PROJECT_BINARY_DIR}/man/${page}
    COMMENT "Compressing the manual page ${page}")
  list(APPEND korvath_man_pages ${PROJECT_BINARY_DIR}/man/${page}.gz)
endforeach()
add_custom_target(korvath_man ALL DEPENDS ${korvath_man_pages})

install(TARGETS korvath korvath-convert RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${korvath_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/completion/korvath
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/hardware.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvath)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "copy Commodore 1541/1571 disks into D64 images through a PC parallel port")
set(CPACK_PACKAGE_DESCRIPTION
  "korvath drives a real Commodore 1541 or 1571 floppy drive through a PC
parallel port, with an X1541-family serial cable (XE1541, XA1541, XM1541)
and an 8-bit parallel cable at once, and copies disk after disk into D64
image files with error bytes. It streams each track's raw GCR data, decodes
every sector and retries bad tracks. The port is reached directly (as root)
or through the kernel's ppdev driver (as a member of group lp).
korvath-convert turns G64 files into D64 images, and a simulated drive
(--sim) runs the same program without hardware.")
set(KORVATH_MAINTAINER "korvath developers <korvath@example.org>" CACHE STRING "Maintainer of the Debian package")
set(CPACK_PACKAGE_CONTACT ${KORVATH_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KORVATH_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION otherosfs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries the programs link (libc, libstdc++, libgcc) as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
