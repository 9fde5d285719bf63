// SPDX-License-Identifier: GPL-2.0-or-later
// The conformance streams kept outside the repository (by default
// ../shared/conformance beside the project's root; the environment variable
// KELM_CONFORMANCE_DIR overrides it), each with the library's expected
// per-frame MD5s, and what the tests compute to compare with them.
#ifndef KELM_TESTS_CONFORMANCE_CONFORMANCESET_H
#define KELM_TESTS_CONFORMANCE_CONFORMANCESET_H

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/LibraryDriver.h"

namespace kelm::test {

// The folder of streams, or empty when it does not exist.
std::string ConformanceDir();

// The streams' file names (NAME.m1v / NAME.m2v) as MANIFEST.tsv lists them;
// a single empty name when the folder is missing, so that every table has
// one case that skips with a clear message.
const std::vector<std::string>& ConformanceStreams();

// The skip message for a missing folder.
std::string MissingConformanceMessage();

// The stream's bytes, and the hex MD5s of NAME.md5, one per listed frame.
std::vector<uint8_t> ReadConformanceStream(const std::string& name);
std::vector<std::string> ExpectedMd5s(const std::string& name);

// The hex MD5 of the PGM image that the library's pgm output driver writes
// for a frame: "P5\n<2 * chroma width> <height + chroma height>\n255\n", the
// coded luma rows (padded with zeros to twice the chroma width), then each
// chroma row as the Cb row followed by the Cr row.
std::string PgmMd5(const KelmDecodedFrame& frame);

// A test-parameter name for a stream and a number.
std::string StreamParamName(const std::string& stream, size_t number);

}  // namespace kelm::test

#endif  // KELM_TESTS_CONFORMANCE_CONFORMANCESET_H
