// SPDX-License-Identifier: GPL-2.0-or-later
// kelm-decode: the reference host for the kelmMpeg plug-in. Loads the module,
// probes the stream through the registry entry for its FourCC, creates a
// decoder, pushes packets and pulls frames until the input ends, and hands
// every frame to the chosen outputs.
#include "tools/Options.h"
#include "tools/Session.h"

int main(int argc, char** argv) {
  kelm::tools::Options options;
  int rc = kelm::tools::ParseOptions(argc, argv, &options);
  if (rc >= 0) return rc;
  kelm::tools::Session session(options);
  return session.Run();
}
