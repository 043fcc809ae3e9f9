# SPDX-License-Identifier: MIT
# The Debian package and the RPM, included by CMakeLists.txt once the
# program's installation is set up: the maintainer, the files only the
# packages carry, and cpack's settings. Packages are made in the build
# directory: cpack -G DEB, cpack -G RPM.

# Who makes the packages; who distributes them sets their own.
set(PMR_MAINTAINER "The process_memory_report authors <process-memory-report@example.org>" CACHE STRING
  "Maintainer of the packages, as \"Name <address>\"")

# Files only the packages carry, none of them in a plain installation: the
# Debian package's copyright, changelog.Debian.gz and lintian overrides
# (component "deb") and the RPM's licence (component "rpm"); cpack adds each
# to its own package (packaging/cpack_project_config.cmake).
# A template's first line, its licence tag, is not part of the file it makes.
function(pmr_configure_packaging_file template output)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${template})
  file(READ ${template} content)
  string(REGEX REPLACE "^# SPDX-License-Identifier: [^\n]*\n" "" content "${content}")
  file(CONFIGURE OUTPUT ${output} CONTENT "${content}" @ONLY)
endfunction()
# The licence's terms as a field's continuation lines: one space in front,
# and " ." for an empty line.
file(READ LICENSE PMR_LICENSE_TEXT)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS LICENSE)
string(REGEX MATCH "\nCopyright \\(c\\) ([^\n]*)" PMR_COPYRIGHT "${PMR_LICENSE_TEXT}")
set(PMR_COPYRIGHT ${CMAKE_MATCH_1})
string(REGEX MATCH "Permission is hereby granted.*" PMR_LICENSE_TEXT "${PMR_LICENSE_TEXT}")
string(STRIP "${PMR_LICENSE_TEXT}" PMR_LICENSE_TEXT)
string(REPLACE "\n\n" "\n.\n" PMR_LICENSE_TEXT "${PMR_LICENSE_TEXT}")
string(REPLACE "\n" "\n " PMR_LICENSE_TEXT " ${PMR_LICENSE_TEXT}")
pmr_configure_packaging_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/copyright.in
  ${CMAKE_CURRENT_BINARY_DIR}/copyright)
pmr_configure_packaging_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog.Debian.in
  ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian)
set(PMR_CHANGELOG ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz)
add_custom_command(
  OUTPUT ${PMR_CHANGELOG}
  COMMAND gzip -9n -c ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian > ${PMR_CHANGELOG}
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian
  VERBATIM)
add_custom_target(changelog ALL DEPENDS ${PMR_CHANGELOG})
pmr_configure_packaging_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/lintian-overrides
  ${CMAKE_CURRENT_BINARY_DIR}/lintian-overrides)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright ${PMR_CHANGELOG}
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PMR_PACKAGE_NAME} COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${PMR_PACKAGE_NAME}
  COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES LICENSE
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/licenses/${PMR_PACKAGE_NAME} COMPONENT rpm EXCLUDE_FROM_ALL)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/packaging/cpack_project_config.cmake)

# Packages, in the build directory: cpack -G DEB, cpack -G RPM.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PMR_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The process_memory_report authors")
set(CPACK_PACKAGE_CONTACT ${PMR_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${PMR_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "CSV report of the memory, control group and CPU times of every process")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "process_memory_report walks /proc and writes one CSV line per process: the
nine counters of the kernel's memory summary (smaps_rollup), the unified
control group, thread count, process ID, command name, CPU times, start time
and executable. It is meant for operators and for scripts that load the report
into sqlite, pandas, awk or a spreadsheet, and it uses a fixed amount of memory
whatever the number of processes.")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The maintainer scripts and the RPM's scriptlets: the timer stays the
# operator's to enable; an upgrade has systemd read the new units; a remove
# stops the units, and both a remove and a purge (an erase) delete the export.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/packaging/deb/postinst
  ${CMAKE_CURRENT_SOURCE_DIR}/packaging/deb/prerm ${CMAKE_CURRENT_SOURCE_DIR}/packaging/deb/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_RPM_POST_INSTALL_SCRIPT_FILE ${CMAKE_CURRENT_SOURCE_DIR}/packaging/rpm/post.sh)
set(CPACK_RPM_PRE_UNINSTALL_SCRIPT_FILE ${CMAKE_CURRENT_SOURCE_DIR}/packaging/rpm/preun.sh)
set(CPACK_RPM_POST_UNINSTALL_SCRIPT_FILE ${CMAKE_CURRENT_SOURCE_DIR}/packaging/rpm/postun.sh)
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_AUTOREQ yes)
set(CPACK_RPM_PACKAGE_GROUP Applications/System)
set(CPACK_PACKAGE_RELOCATABLE OFF) # only the RPM generator reads it
set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${PMR_MAINTAINER}")
set(CPACK_RPM_USER_FILELIST "%license /usr/share/licenses/${PMR_PACKAGE_NAME}/LICENSE")
# Directories the system owns (the filesystem package), not the package.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/man /usr/share/man/man1 /usr/share/licenses
  /usr/libexec /usr/lib/systemd /usr/lib/systemd/system)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
