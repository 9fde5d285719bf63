# SPDX-License-Identifier: GPL-2.0-or-later
# CPack: what scripts/package makes from an installed build.
#   Windows build: kelmMpeg-<version>-win64.zip, the flat install folder.
#   Linux build:   kelmmpeg_<version>_<arch>.deb, installed under /usr, its
#                  dependencies computed from the binaries by dpkg-shlibdeps.
# The source package (our tree and the pristine library tarball) is put
# together by scripts/package with git, which knows what the commit holds.
# Included after cmake/Install.cmake.

set(CPACK_PACKAGE_NAME "kelmMpeg")
set(CPACK_PACKAGE_VENDOR "the kelmMpeg developers")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "MPEG-1/MPEG-2 video decoder plug-in module and its reference host")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_SOURCE_DIR}/build/packages")
set(CPACK_VERBATIM_VARIABLES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "kelmMpeg-${PROJECT_VERSION}-win64")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_PACKAGE_NAME "kelmmpeg")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # kelm-decode loads libavformat, libavcodec and libavutil at run time,
  # where dpkg-shlibdeps does not look; the rest is computed.
  if(KELM_AV_PACKAGES)
    list(JOIN KELM_AV_PACKAGES ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
  endif()
  set(CPACK_DEBIAN_PACKAGE_SECTION "video")
  set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KELM_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
  # The first line, the synopsis, is CPACK_PACKAGE_DESCRIPTION_SUMMARY.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"kelmMpeg is a video decoder plug-in that a host media application loads
into its own process. It decodes MPEG-1 and MPEG-2 video elementary
streams with libmpeg2 into planar 8-bit YUV 4:2:0 frames, handed to the
host without copying, with start times and durations.
.
This package holds the Linux build of the module (/usr/lib/kelmMpeg/)
and kelm-decode, the reference host, which loads the module as a host
does and writes the frames as YUV4MPEG2, raw planes, frame MD5s,
timings or PNG snapshots.")
endif()

include(CPack)
