// SPDX-License-Identifier: GPL-2.0-or-later
// Access to the committed test streams in tests/data.
#ifndef KELM_TESTS_SUPPORT_FIXTURES_H
#define KELM_TESTS_SUPPORT_FIXTURES_H

#include <cstdint>
#include <string>
#include <vector>

namespace kelm::test {

// The full path of a file in tests/data.
std::string FixturePath(const std::string& name);

// The bytes of a file in tests/data; fails the calling test (and returns an
// empty vector) when the file cannot be read.
std::vector<uint8_t> ReadFixture(const std::string& name);

// Reads any file; empty when it cannot be read.
std::vector<uint8_t> ReadFile(const std::string& path);

// The elementary-stream fixtures that every conformance table runs over.
const std::vector<std::string>& StreamFixtures();

// A test-parameter name for a fixture and a number (a block or packet size):
// every character that is not a letter or digit becomes '_'.
std::string ParamName(const std::string& fixture, size_t number);

}  // namespace kelm::test

#endif  // KELM_TESTS_SUPPORT_FIXTURES_H
