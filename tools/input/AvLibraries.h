// SPDX-License-Identifier: GPL-2.0-or-later
// The libavformat, libavcodec and libavutil functions that the container
// input calls, reached through one table. On Linux the libraries are loaded
// at run time, the first time an input needs them: they bring in every
// codec library they were built with (over a hundred shared objects), which
// an elementary stream never needs and whose loading would cost it most of
// its start-up. A static build (Windows) fills the table with the linked
// functions.
#ifndef KELM_TOOLS_INPUT_AVLIBRARIES_H
#define KELM_TOOLS_INPUT_AVLIBRARIES_H

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

#include <string>

namespace kelm::tools {

// clang-format off
#define KELM_AV_FUNCTIONS(X)                                                               \
  /* libavutil */                                                                          \
  X(av_strerror) X(av_malloc) X(av_free) X(av_freep) X(av_rescale_q) X(av_log_set_level)   \
  /* libavcodec */                                                                         \
  X(av_packet_alloc) X(av_packet_free) X(av_packet_unref)                                  \
  /* libavformat */                                                                        \
  X(avio_alloc_context) X(avio_context_free) X(avio_seek) X(av_probe_input_format3)        \
  X(avformat_alloc_context) X(avformat_open_input) X(avformat_find_stream_info)            \
  X(av_read_frame) X(avformat_close_input)
// clang-format on

struct AvLibraries {
#define KELM_AV_POINTER(name) decltype(&::name) name = nullptr;
  KELM_AV_FUNCTIONS(KELM_AV_POINTER)
#undef KELM_AV_POINTER
};

// The table, loaded on the first call; null when the libraries cannot be
// loaded (or lack a function), with the reason in *why. Later calls give
// the same answer at no cost.
const AvLibraries* LoadAvLibraries(std::string* why);

// One line for --version: whether container input is available, and
// through which libraries.
std::string ContainerSupportText();

}  // namespace kelm::tools

#endif  // KELM_TOOLS_INPUT_AVLIBRARIES_H
