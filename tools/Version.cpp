// SPDX-License-Identifier: GPL-2.0-or-later
#include "tools/Version.h"

#include "KelmPatches.h"
#include "KelmVersion.h"
#ifdef KELM_DECODE_HAVE_CONTAINERS
#include "tools/input/AvLibraries.h"
#endif

namespace kelm::tools {

// Builds the text from top to bottom: the project's and libmpeg2's versions, an indented line per
// patch, then a line on container input, which ContainerSupportText supplies when containers are
// compiled in.
std::string VersionText() {
  // The closing nullptr ends the loop below and keeps the array valid when the patch list is
  // empty.
  static const char* const kPatches[] = {KELM_LIBMPEG2_PATCH_NAMES nullptr};
  std::string text = "kelm-decode " KELM_VERSION_TEXT "\n";
  text += "libmpeg2 " KELM_LIBMPEG2_VERSION_TEXT
          " (upstream source SHA-256 " KELM_LIBMPEG2_SHA256_TEXT ")\n";
  text += "patches applied to libmpeg2 (" + std::to_string(KELM_LIBMPEG2_PATCH_COUNT) +
          "), in this order:";
  for (const char* const* p = kPatches; *p; ++p) {
    text += "\n  ";
    text += *p;
  }
#ifdef KELM_DECODE_HAVE_CONTAINERS
  text += "\n" + ContainerSupportText();
#else
  text += "\ncontainer input: none in this build (elementary streams only)";
#endif
  return text;
}

}  // namespace kelm::tools
