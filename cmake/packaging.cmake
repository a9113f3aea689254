# SPDX-License-Identifier: Apache-2.0
# Debian packages through CPack (cpack -G DEB, run by scripts/package.sh): the runtime library named
# after its SONAME as Debian names library packages, the development files, the command-line
# program, and the desktop program when it is built. Dependencies come from dpkg-shlibdeps.

# Files that every Debian package carries in /usr/share/doc/PACKAGE; only for package builds.
option(VELDRANE_DEBIAN_FILES "Install the copyright and changelog files of the Debian packages" OFF)

# libveldrane-qt6.so.0.1 -> libveldrane-qt6-0.1, libveldrane.so.0.1 -> libveldrane0.1: a hyphen
# goes between a name that ends in a digit and the SONAME version.
if(VELDRANE_LIB_NAME MATCHES "[0-9]$")
  set(veldrane_deb_runtime lib${VELDRANE_LIB_NAME}-${VELDRANE_SOVERSION})
else()
  set(veldrane_deb_runtime lib${VELDRANE_LIB_NAME}${VELDRANE_SOVERSION})
endif()
set(veldrane_deb_development lib${VELDRANE_LIB_NAME}-dev)
set(veldrane_deb_program veldrane)
set(veldrane_deb_viewer veldrane-viewer)
set(veldrane_deb_release 1)
set(veldrane_deb_version ${PROJECT_VERSION}-${veldrane_deb_release})
set(veldrane_deb_maintainer "Veldrane maintainers <maintainers@veldrane.example>")
if(VELDRANE_QT EQUAL 6)
  set(veldrane_deb_qt_dev "qt6-base-dev (>= 6.2)")
  set(veldrane_deb_other_dev libveldrane-dev)
else()
  set(veldrane_deb_qt_dev "qtbase5-dev (>= 5.15)")
  set(veldrane_deb_other_dev libveldrane-qt6-dev)
endif()

set(veldrane_deb_components runtime development program)
if(TARGET veldrane-viewer)
  list(APPEND veldrane_deb_components viewer)
endif()

if(VELDRANE_DEBIAN_FILES)
  string(TIMESTAMP veldrane_deb_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  string(TIMESTAMP veldrane_deb_year "%Y" UTC)
  set(veldrane_deb_files ${PROJECT_BINARY_DIR}/debian-files)
  file(MAKE_DIRECTORY ${veldrane_deb_files})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian-copyright.in ${veldrane_deb_files}/copyright @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian-changelog.in ${veldrane_deb_files}/changelog.Debian @ONLY)
  add_custom_command(OUTPUT ${veldrane_deb_files}/changelog.Debian.gz
    COMMAND gzip -9 -n -c ${veldrane_deb_files}/changelog.Debian > ${veldrane_deb_files}/changelog.Debian.gz
    DEPENDS ${veldrane_deb_files}/changelog.Debian
    VERBATIM)
  add_custom_target(veldrane-debian-files ALL DEPENDS ${veldrane_deb_files}/changelog.Debian.gz)
  foreach(component ${veldrane_deb_components})
    install(FILES ${veldrane_deb_files}/copyright ${veldrane_deb_files}/changelog.Debian.gz
      DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${veldrane_deb_${component}} COMPONENT ${component})
  endforeach()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME veldrane)
set(CPACK_PACKAGE_VENDOR "The Veldrane authors")
set(CPACK_PACKAGE_CONTACT "${veldrane_deb_maintainer}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL ${veldrane_deb_components})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${veldrane_deb_release})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${veldrane_deb_maintainer}")
set(CPACK_DEBIAN_PACKAGE_SOURCE veldrane)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The program packages link the library of the runtime package, which dpkg-shlibdeps finds in the
# package tree being built rather than on the system.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR})

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${veldrane_deb_runtime})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# A shlibs file, so that programs built against the library depend on this package, and the
# ldconfig trigger that Debian asks of library packages (CPack also writes ldconfig calls into
# postinst and postrm, which lintian reports: see cmake/lintian-suppressed).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
file(WRITE ${PROJECT_BINARY_DIR}/debian-triggers/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian-triggers/triggers)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "library that opens and decrypts local iOS device backups
Veldrane opens local iOS device backups in their three on-disk layouts
(.mdinfo/.mddata pairs, Manifest.mbdb, Manifest.db), unlocks encrypted ones
with the backup password and writes plain copies of whole backups or of
single stored files. The backup folder is only ever read.

This package holds the shared library, built with Qt ${VELDRANE_QT}.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${veldrane_deb_development})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${veldrane_deb_runtime} (= ${veldrane_deb_version}), ${veldrane_deb_qt_dev}")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_CONFLICTS ${veldrane_deb_other_dev})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_ARCHITECTURE_INDEPENDENT OFF)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "development files of the Veldrane library (Qt ${VELDRANE_QT})
Veldrane opens local iOS device backups in their three on-disk layouts,
unlocks encrypted ones with the backup password and writes plain copies.

This package holds the header veldrane.h, the CMake package
${VELDRANE_PACKAGE_NAME} and the pkg-config file ${VELDRANE_LIB_NAME}.pc.")

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME ${veldrane_deb_program})
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS "${veldrane_deb_runtime} (= ${veldrane_deb_version})")
set(CPACK_COMPONENT_PROGRAM_DESCRIPTION "get your own data back from local iOS device backups
veldrane shows what a local iOS device backup holds, lists its files and
writes a decrypted copy of the whole backup, single stored files, or every
file under its real name, after unlocking it with the backup password. The
backup folder is only ever read.

This package holds the command-line program, its manual page and its
completions for bash, zsh and fish.")

set(CPACK_DEBIAN_VIEWER_PACKAGE_NAME ${veldrane_deb_viewer})
set(CPACK_DEBIAN_VIEWER_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_VIEWER_PACKAGE_DEPENDS "${veldrane_deb_runtime} (= ${veldrane_deb_version})")
set(CPACK_COMPONENT_VIEWER_DESCRIPTION "desktop program to browse and export local iOS device backups
veldrane-viewer opens a local iOS device backup, unlocks it with the backup
password, shows its files and exports what is chosen. The backup folder is
only ever read.

This package holds the desktop program, its manual page and its desktop
entry; the command line is in the package veldrane.")

include(CPack)
