# SPDX-License-Identifier: GPL-2.0-or-later
# What `cmake --install` puts where.
#   Linux:   bin/kelm-decode, the module in lib/kelmMpeg/ (a folder of its
#            own: it is a plug-in, not a library to link against), the
#            documents in share/doc/kelmmpeg/, the manual page in
#            share/man/man1/.
#   Windows: one flat folder: kelmMpeg.dll, kelm-decode.exe, the user
#            README, the licence and notices, and SHA256SUMS over the rest.
# kelm-decode's default --plugin finds the installed module through the
# relative path from the program's folder to the module's.
# Included after every target is defined.

if(WIN32)
  set(KELM_INSTALL_BINDIR "." CACHE STRING "Where kelm-decode goes, under the prefix")
  set(KELM_INSTALL_PLUGINDIR "." CACHE STRING "Where the module goes, under the prefix")
  set(KELM_INSTALL_DOCDIR "." CACHE STRING "Where the documents go, under the prefix")
else()
  set(KELM_INSTALL_BINDIR "bin" CACHE STRING "Where kelm-decode goes, under the prefix")
  set(KELM_INSTALL_PLUGINDIR "lib/kelmMpeg" CACHE STRING "Where the module goes, under the prefix")
  set(KELM_INSTALL_DOCDIR "share/doc/kelmmpeg" CACHE STRING "Where the documents go, under the prefix")
  set(KELM_INSTALL_MANDIR "share/man" CACHE STRING "Where the manual pages go, under the prefix")
endif()

# The full licence text comes from the verified library tarball.
set(_kelm_copying "${KELM_LIBMPEG2_PATCHED_DIR}/libmpeg2-0.5.1/COPYING")

# The module is loaded, never executed: no execute bits on Linux.
install(TARGETS kelmMpeg
        LIBRARY DESTINATION "${KELM_INSTALL_PLUGINDIR}"
                PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        RUNTIME DESTINATION "${KELM_INSTALL_PLUGINDIR}")
if(TARGET kelm-decode)
  install(TARGETS kelm-decode RUNTIME DESTINATION "${KELM_INSTALL_BINDIR}")
  file(RELATIVE_PATH _kelm_bin_to_plugin "/${KELM_INSTALL_BINDIR}" "/${KELM_INSTALL_PLUGINDIR}")
  if(_kelm_bin_to_plugin)
    target_compile_definitions(kelm_decode_core PRIVATE
      KELM_INSTALLED_PLUGIN_DIR="${_kelm_bin_to_plugin}")
  endif()
endif()

if(WIN32)
  configure_file("${PROJECT_SOURCE_DIR}/packaging/windows/README.txt.in"
                 "${CMAKE_BINARY_DIR}/packaging/README.txt" @ONLY)
  install(FILES "${CMAKE_BINARY_DIR}/packaging/README.txt" DESTINATION "${KELM_INSTALL_DOCDIR}")
  install(FILES LICENSE DESTINATION "${KELM_INSTALL_DOCDIR}" RENAME LICENSE.txt)
  install(FILES "${_kelm_copying}" DESTINATION "${KELM_INSTALL_DOCDIR}" RENAME COPYING.txt)
  install(FILES THIRD-PARTY.md DESTINATION "${KELM_INSTALL_DOCDIR}" RENAME THIRD-PARTY.txt)
  # Last: the checksums of everything installed into the folder before.
  install(CODE [[
    set(_dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
    file(GLOB _files RELATIVE "${_dir}" "${_dir}/*")
    list(REMOVE_ITEM _files SHA256SUMS)
    list(SORT _files)
    set(_sums "")
    foreach(_f IN LISTS _files)
      if(NOT IS_DIRECTORY "${_dir}/${_f}")
        file(SHA256 "${_dir}/${_f}" _h)
        string(APPEND _sums "${_h}  ${_f}\n")
      endif()
    endforeach()
    message(STATUS "Installing: ${_dir}/SHA256SUMS")
    file(WRITE "${_dir}/SHA256SUMS" "${_sums}")
  ]])
else()
  # The Debian package's copyright and changelog, dated by the commit, and
  # kelm-decode's manual page.
  set(KELM_PACKAGE_MAINTAINER "" CACHE STRING
      "Name <address> of the package's maintainer (empty: the committer of the checked-out commit)")
  set(_kelm_maintainer "${KELM_PACKAGE_MAINTAINER}")
  if(NOT _kelm_maintainer AND GIT_FOUND AND EXISTS "${PROJECT_SOURCE_DIR}/.git")
    execute_process(COMMAND "${GIT_EXECUTABLE}" log -1 "--format=%cn <%ce>"
                    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                    OUTPUT_VARIABLE _kelm_maintainer OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT _kelm_maintainer)
    set(_kelm_maintainer "kelmMpeg developers <developers@kelmmpeg.invalid>")
  endif()
  set(KELM_PACKAGE_MAINTAINER "${_kelm_maintainer}")
  string(TIMESTAMP KELM_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  set(_kelm_deb "${CMAKE_BINARY_DIR}/packaging")
  configure_file("${PROJECT_SOURCE_DIR}/packaging/debian/copyright.in" "${_kelm_deb}/copyright" @ONLY)
  configure_file("${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in" "${_kelm_deb}/changelog" @ONLY)
  find_program(KELM_GZIP_EXECUTABLE gzip)
  if(KELM_GZIP_EXECUTABLE)
    # -n: no name or time stamp in the header, so the file is reproducible.
    execute_process(COMMAND "${KELM_GZIP_EXECUTABLE}" -9 -n -c "${_kelm_deb}/changelog"
                    OUTPUT_FILE "${_kelm_deb}/changelog.gz")
    install(FILES "${_kelm_deb}/changelog.gz" DESTINATION "${KELM_INSTALL_DOCDIR}")
  endif()
  install(FILES README.md LICENSE THIRD-PARTY.md "${_kelm_deb}/copyright" "${_kelm_copying}"
          DESTINATION "${KELM_INSTALL_DOCDIR}")
  if(TARGET kelm-decode AND KELM_GZIP_EXECUTABLE)
    set(KELM_MAN_PLUGIN "${KELM_INSTALL_PLUGINDIR}/kelmMpeg.so under the installation prefix")
    configure_file("${PROJECT_SOURCE_DIR}/packaging/kelm-decode.1.in" "${_kelm_deb}/kelm-decode.1" @ONLY)
    execute_process(COMMAND "${KELM_GZIP_EXECUTABLE}" -9 -n -c "${_kelm_deb}/kelm-decode.1"
                    OUTPUT_FILE "${_kelm_deb}/kelm-decode.1.gz")
    install(FILES "${_kelm_deb}/kelm-decode.1.gz" DESTINATION "${KELM_INSTALL_MANDIR}/man1")
  endif()
endif()
