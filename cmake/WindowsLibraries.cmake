# SPDX-License-Identifier: GPL-2.0-or-later
# The libraries that the Windows build of kelm-decode links statically, from
# the pristine original tarballs of Debian's source packages, each verified
# by SHA-256 (scripts/fetch-windows-sources fetches them into
# .cache/windows-sources):
#   PNG::PNG               libpng 1.6.39 and zlib 1.2.13, compiled here as
#                          static libraries of this build
#   kelm::avformat_static  FFmpeg 5.1.9's libavformat, libavcodec and libavutil,
#                          cut down to what the container input calls: the
#                          program stream, transport stream, Matroska, MP4 and
#                          AVI demuxers, the raw MPEG video demuxer (the
#                          program stream demuxer probes its video streams'
#                          kind with it), the MPEG video parser and the MPEG-1/2
#                          video decoders (libavformat's stream analysis decodes
#                          a few pictures: without them an MPEG-1 stream in
#                          Matroska, which carries presentation times only, gets
#                          other decoding time stamps than on Linux); no other
#                          decoder, no protocol, device, filter, assembly or
#                          thread.
#                          FFmpeg's own configure and make build it once per
#                          source, options and compiler into
#                          .cache/windows-libraries/<key>, and every later
#                          configure reuses it.
# Only kelm-decode.exe links them; the module links none of them.
# Included from tools/CMakeLists.txt for a Windows build.

set(KELM_WINDOWS_SOURCES_DIR "" CACHE PATH
    "A folder with the original tarballs of ffmpeg, libpng1.6 and zlib; empty: fetch them into .cache/windows-sources")
set(KELM_WINDOWS_LIBRARIES_CACHE "${PROJECT_SOURCE_DIR}/.cache/windows-libraries" CACHE PATH
    "Where the cross-built FFmpeg libraries are kept between builds")

set(_kelm_ffmpeg_tarball ffmpeg_5.1.9.orig.tar.xz)
set(_kelm_ffmpeg_sha256 d9b593bb2ba93d4b50f74177e0cdcd41747e708596367deed0c30348a71dd176)
set(_kelm_png_tarball libpng1.6_1.6.39.orig.tar.gz)
set(_kelm_png_sha256 a00e9d2f2f664186e4202db9299397f851aea71b36a35e74910b8820e380d441)
set(_kelm_zlib_tarball zlib_1.2.13.dfsg.orig.tar.bz2)
set(_kelm_zlib_sha256 71feb7947e3c00ef125f83b79a4e529bde31171e5babe48b391f06758d1ab0a1)

set(_kelm_sources "${KELM_WINDOWS_SOURCES_DIR}")
if(NOT _kelm_sources)
  set(_kelm_sources "${PROJECT_SOURCE_DIR}/.cache/windows-sources")
  foreach(_t ${_kelm_ffmpeg_tarball} ${_kelm_png_tarball} ${_kelm_zlib_tarball})
    if(NOT EXISTS "${_kelm_sources}/${_t}")
      message(STATUS "Windows libraries: fetching the sources with scripts/fetch-windows-sources")
      execute_process(COMMAND "${PROJECT_SOURCE_DIR}/scripts/fetch-windows-sources"
                      OUTPUT_QUIET)
      break()
    endif()
  endforeach()
endif()

# Checks a tarball and extracts it into the build tree (once).
function(_kelm_windows_source tarball sha256 out_dir)
  set(_file "${_kelm_sources}/${tarball}")
  if(NOT EXISTS "${_file}")
    message(FATAL_ERROR
      "Windows libraries: ${_file} is missing. Run scripts/fetch-windows-sources (needs apt "
      "and Debian source entries), or pass -DKELM_WINDOWS_SOURCES_DIR=/folder/with/the/tarballs.")
  endif()
  file(SHA256 "${_file}" _sha)
  if(NOT _sha STREQUAL sha256)
    message(FATAL_ERROR "Windows libraries: ${_file} has SHA-256 ${_sha}, expected ${sha256}. "
                        "Refusing to build from it.")
  endif()
  set(_dir "${CMAKE_BINARY_DIR}/windows-sources/${sha256}")
  if(NOT EXISTS "${_dir}/.extracted")
    file(REMOVE_RECURSE "${_dir}")
    file(ARCHIVE_EXTRACT INPUT "${_file}" DESTINATION "${_dir}")
    file(TOUCH "${_dir}/.extracted")
  endif()
  file(GLOB _top LIST_DIRECTORIES true "${_dir}/*")
  list(FILTER _top EXCLUDE REGEX "/\\.extracted$")
  set(${out_dir} "${_top}" PARENT_SCOPE)
endfunction()

# Third-party code: its own warnings are not ours to fix.
set(_kelm_third_party_flags -w)

if(KELM_DECODE_PNG)
  _kelm_windows_source(${_kelm_zlib_tarball} ${_kelm_zlib_sha256} _kelm_zlib_dir)
  add_library(kelm_zlib_static STATIC)
  foreach(_f adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate
             inftrees trees uncompr zutil)
    target_sources(kelm_zlib_static PRIVATE "${_kelm_zlib_dir}/${_f}.c")
  endforeach()
  target_include_directories(kelm_zlib_static SYSTEM PUBLIC "${_kelm_zlib_dir}")
  target_compile_options(kelm_zlib_static PRIVATE ${_kelm_third_party_flags})

  _kelm_windows_source(${_kelm_png_tarball} ${_kelm_png_sha256} _kelm_png_dir)
  # libpng's configuration as its distribution prebuilds it (no SIMD filters).
  set(_kelm_png_conf "${CMAKE_BINARY_DIR}/windows-libpng")
  configure_file("${_kelm_png_dir}/scripts/pnglibconf.h.prebuilt" "${_kelm_png_conf}/pnglibconf.h"
                 COPYONLY)
  add_library(kelm_png_static STATIC)
  foreach(_f png pngerror pngget pngmem pngpread pngread pngrio pngrtran pngrutil pngset pngtrans
             pngwio pngwrite pngwtran pngwutil)
    target_sources(kelm_png_static PRIVATE "${_kelm_png_dir}/${_f}.c")
  endforeach()
  target_include_directories(kelm_png_static SYSTEM PUBLIC "${_kelm_png_dir}" "${_kelm_png_conf}")
  target_compile_options(kelm_png_static PRIVATE ${_kelm_third_party_flags})
  target_link_libraries(kelm_png_static PUBLIC kelm_zlib_static)
  add_library(PNG::PNG ALIAS kelm_png_static)
endif()

if(KELM_DECODE_CONTAINERS)
  _kelm_windows_source(${_kelm_ffmpeg_tarball} ${_kelm_ffmpeg_sha256} _kelm_ffmpeg_dir)
  # Only what the container input needs (tools/input/Container.cpp): it reads
  # through its own I/O callbacks, so no protocol; the parser splits the
  # video into pictures for the demuxers, and the decoders let the stream
  # analysis learn, as on Linux, that a stream has B-pictures (which sets how
  # decoding time stamps are derived from presentation times).
  set(_kelm_ffmpeg_options
    --enable-cross-compile --target-os=mingw32 --arch=x86_64
    --cross-prefix=x86_64-w64-mingw32- --cc=${CMAKE_C_COMPILER}
    --disable-everything --disable-autodetect --disable-programs --disable-doc
    --disable-network --disable-avdevice --disable-avfilter --disable-swscale
    --disable-swresample --disable-postproc --disable-pthreads --disable-w32threads
    --disable-x86asm --disable-iconv --disable-bzlib --disable-lzma --disable-zlib
    --disable-debug --enable-static --disable-shared --pkg-config=false
    --enable-demuxer=mpegps,mpegts,mpegvideo,matroska,mov,avi --enable-parser=mpegvideo
    --enable-decoder=mpeg1video,mpeg2video)
  execute_process(COMMAND "${CMAKE_C_COMPILER}" --version OUTPUT_VARIABLE _kelm_cc_version
                  ERROR_QUIET)
  string(SHA256 _kelm_ffmpeg_key "${_kelm_ffmpeg_sha256};${_kelm_ffmpeg_options};${_kelm_cc_version}")
  string(SUBSTRING "${_kelm_ffmpeg_key}" 0 16 _kelm_ffmpeg_key)
  set(_kelm_ffmpeg_prefix "${KELM_WINDOWS_LIBRARIES_CACHE}/ffmpeg-5.1.9-${_kelm_ffmpeg_key}")
  if(NOT EXISTS "${_kelm_ffmpeg_prefix}/.built")
    message(STATUS "Windows libraries: cross-building FFmpeg's libraries into ${_kelm_ffmpeg_prefix} "
                   "(once; a minute or two)")
    set(_work "${CMAKE_BINARY_DIR}/windows-ffmpeg-build")
    set(_log "${CMAKE_BINARY_DIR}/windows-ffmpeg-build.log")
    file(REMOVE_RECURSE "${_work}" "${_kelm_ffmpeg_prefix}")
    file(MAKE_DIRECTORY "${_work}")
    cmake_host_system_information(RESULT _kelm_cores QUERY NUMBER_OF_LOGICAL_CORES)
    if(DEFINED ENV{JOBS})
      set(_kelm_cores "$ENV{JOBS}")
    endif()
    execute_process(
      COMMAND "${_kelm_ffmpeg_dir}/configure" --prefix=${_kelm_ffmpeg_prefix} ${_kelm_ffmpeg_options}
      COMMAND_ECHO NONE WORKING_DIRECTORY "${_work}" OUTPUT_FILE "${_log}" ERROR_FILE "${_log}.err"
      RESULT_VARIABLE _rc)
    if(_rc EQUAL 0)
      execute_process(COMMAND make -j${_kelm_cores} install WORKING_DIRECTORY "${_work}"
                      OUTPUT_FILE "${_log}.make" ERROR_FILE "${_log}.make.err" RESULT_VARIABLE _rc)
    endif()
    if(NOT _rc EQUAL 0)
      file(REMOVE_RECURSE "${_kelm_ffmpeg_prefix}")
      message(FATAL_ERROR "Windows libraries: FFmpeg's cross-build failed; see ${_log}*")
    endif()
    file(TOUCH "${_kelm_ffmpeg_prefix}/.built")
    file(REMOVE_RECURSE "${_work}")
  endif()
  add_library(kelm_avformat_static INTERFACE)
  target_include_directories(kelm_avformat_static SYSTEM INTERFACE "${_kelm_ffmpeg_prefix}/include")
  # In link order: each library after those that call it.
  target_link_libraries(kelm_avformat_static INTERFACE
    "${_kelm_ffmpeg_prefix}/lib/libavformat.a" "${_kelm_ffmpeg_prefix}/lib/libavcodec.a"
    "${_kelm_ffmpeg_prefix}/lib/libavutil.a" bcrypt)
  add_library(kelm::avformat_static ALIAS kelm_avformat_static)
endif()
