# SPDX-License-Identifier: MIT
# Read by cpack once for each generator. Besides the files of a plain
# installation, the Debian package carries those of the "deb" component
# (copyright, changelog.Debian.gz) and the RPM those of the "rpm" component
# (the licence).
if(CPACK_GENERATOR STREQUAL "DEB")
  set(pmr_extra_component deb)
elseif(CPACK_GENERATOR STREQUAL "RPM")
  set(pmr_extra_component rpm)
endif()
if(DEFINED pmr_extra_component)
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 pmr_build_dir)
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 1 pmr_project)
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS ${pmr_build_dir} ${pmr_project} ${pmr_extra_component} /)
endif()
