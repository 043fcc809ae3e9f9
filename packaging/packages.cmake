# SPDX-License-Identifier: MIT
# The Debian package and the RPM, included by CMakeLists.txt once the
# program's installation is set up: the maintainer, the files only the
# packages carry, and cpack's settings. Packages are made in the build
# directory: cpack -G DEB, cpack -G RPM.

# Who makes the packages; who distributes them sets their own.
set(PMR_MAINTAINER "The process_memory_report authors <process-memory-report@example.org>" CACHE STRING
  "Maintainer of the packages, as \"Name <address>\"")

# The packages' version. The commit tagged v<VERSION> is the release and
# builds as <VERSION> (1.0.0-1 for the Debian package); every other commit
# builds as <VERSION>+git<date>.<commit> (the commit's date as YYYYMMDD and its
# short name), which sorts above the release it follows and below the next,
# for dpkg and rpm alike: installing a tree's build over the release upgrades
# it. The commit comes from git in a clone, or from packaging/source-commit,
# which git archive fills in (export-subst, .gitattributes) in a source
# tarball; a copy of the tree with neither builds as <VERSION>+git0, above the
# release and below every dated build. PMR_PACKAGE_VERSION, when set, is taken
# as it is.
set(PMR_PACKAGE_VERSION "" CACHE STRING "Version of the packages (empty: from the commit, see packaging/packages.cmake)")
# Its first line that is not a comment.
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/source-commit pmr_source_commit REGEX "^[^#]" LIMIT_COUNT 1)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/source-commit)
if(pmr_source_commit MATCHES "^\\$Format")
  set(pmr_source_commit "")
  find_package(Git QUIET)
  if(GIT_FOUND)
    # Only a clone of this source: not a folder that some other clone holds.
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel --absolute-git-dir
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
      OUTPUT_VARIABLE pmr_git_dirs OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE pmr_git_status)
    string(REPLACE "\n" ";" pmr_git_dirs "${pmr_git_dirs}")
    file(REAL_PATH ${CMAKE_CURRENT_SOURCE_DIR} pmr_source_dir)
    list(LENGTH pmr_git_dirs pmr_git_dir_count)
    if(pmr_git_status EQUAL 0 AND pmr_git_dir_count EQUAL 2)
      list(GET pmr_git_dirs 0 pmr_git_top)
      list(GET pmr_git_dirs 1 pmr_git_dir)
      file(REAL_PATH ${pmr_git_top} pmr_git_top)
    endif()
    if(pmr_git_status EQUAL 0 AND pmr_git_top STREQUAL pmr_source_dir)
      # The same fields git archive writes into packaging/source-commit.
      execute_process(COMMAND ${GIT_EXECUTABLE} log -1 "--format=%h|%cs|%cD|%D"
        WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
        OUTPUT_VARIABLE pmr_source_commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE pmr_git_status)
      if(NOT pmr_git_status EQUAL 0)
        set(pmr_source_commit "")
      endif()
      # Configured again after a commit or a checkout.
      foreach(pmr_git_file HEAD logs/HEAD)
        if(EXISTS ${pmr_git_dir}/${pmr_git_file})
          set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${pmr_git_dir}/${pmr_git_file})
        endif()
      endforeach()
    endif()
  endif()
endif()
set(PMR_SNAPSHOT_ENTRY "")
if(PMR_PACKAGE_VERSION)
  set(PMR_VERSION ${PMR_PACKAGE_VERSION})
elseif(pmr_source_commit MATCHES "^([0-9a-f]+)\\|([0-9]+)-([0-9]+)-([0-9]+)\\|([^|]+)\\|(.*)$")
  set(pmr_commit ${CMAKE_MATCH_1})
  set(pmr_commit_date "${CMAKE_MATCH_2}${CMAKE_MATCH_3}${CMAKE_MATCH_4}")
  set(pmr_commit_time "${CMAKE_MATCH_5}")
  set(pmr_refs "${CMAKE_MATCH_6}")
  if(pmr_refs MATCHES "(^|, )tag: v${PROJECT_VERSION}(,|$)")
    set(PMR_VERSION ${PROJECT_VERSION})
  else()
    set(PMR_VERSION ${PROJECT_VERSION}+git${pmr_commit_date}.${pmr_commit})
    # The Debian changelog's entry of this version, above the release's.
    set(PMR_SNAPSHOT_ENTRY "${PMR_PACKAGE_NAME} (${PMR_VERSION}-1) unstable; urgency=medium

  * Build of commit ${pmr_commit}, after release ${PROJECT_VERSION}.

 -- ${PMR_MAINTAINER}  ${pmr_commit_time}

")
  endif()
else()
  set(PMR_VERSION ${PROJECT_VERSION}+git0)
endif()
if(NOT PMR_VERSION STREQUAL PROJECT_VERSION AND NOT PMR_SNAPSHOT_ENTRY)
  if(PMR_PACKAGE_VERSION)
    set(pmr_what "Build of version ${PMR_VERSION}, as given.")
  else()
    set(pmr_what "Build of a source without its commit, after release ${PROJECT_VERSION}.")
  endif()
  set(PMR_SNAPSHOT_ENTRY "${PMR_PACKAGE_NAME} (${PMR_VERSION}-1) unstable; urgency=medium

  * ${pmr_what}

 -- ${PMR_MAINTAINER}  Wed, 23 Dec 2026 03:00:00 +0000

")
endif()
message(STATUS "Version of the packages: ${PMR_VERSION}")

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
set(CPACK_PACKAGE_VERSION ${PMR_VERSION})
set(CPACK_PACKAGE_VENDOR "The process_memory_report authors")
set(CPACK_PACKAGE_CONTACT ${PMR_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${PMR_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "CSV report of the memory, control group and CPU times of every process")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "process_memory_report walks /proc and writes one CSV line per process: the
nine counters of the kernel's memory summary (smaps_rollup), the control
group (the unified hierarchy's path or, where systemd keeps its tree in the
legacy name=systemd hierarchy, that one's), thread count, process ID,
command name, CPU times, start time and executable. It is meant for
operators and for scripts that load the report into sqlite, pandas, awk or a
spreadsheet, and it uses a fixed amount of memory whatever the number of
processes.")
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
