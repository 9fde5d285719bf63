// SPDX-License-Identifier: GPL-2.0-or-later
// What kelm-decode --version prints: the project's version and what the
// module built with it contains.
#ifndef KELM_TOOLS_VERSION_H
#define KELM_TOOLS_VERSION_H

#include <string>

namespace kelm::tools {

// Several lines, the last without a newline:
//   kelm-decode 4.3.0.9
//   libmpeg2 0.5.1 (upstream source SHA-256 dee22e89...)
//   patches applied to libmpeg2 (N), in this order:
//     0001-info-picture-flags
//     ...
//   container input: available, through libavformat.so.59, ... (or why not)
// The patch list is the one this build applied: it is read from
// mpeg2ext/patches when the build is configured.
std::string VersionText();

}  // namespace kelm::tools

#endif  // KELM_TOOLS_VERSION_H
