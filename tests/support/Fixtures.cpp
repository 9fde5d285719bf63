// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/Fixtures.h"

#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

namespace kelm::test {

// Locates test streams under a directory fixed at build time and loads them whole into memory.
// ReadFixture adds a test failure to the silent ReadFile, and StreamFixtures finds its list
// through the same path helper.
std::string FixturePath(const std::string& name) {
  return std::string(KELM_TEST_DATA_DIR) + "/" + name;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> ReadFixture(const std::string& name) {
  std::vector<uint8_t> bytes = ReadFile(FixturePath(name));
  EXPECT_FALSE(bytes.empty()) << "cannot read fixture " << FixturePath(name);
  return bytes;
}

const std::vector<std::string>& StreamFixtures() {
  // tests/data/fixtures.txt lists one fixture per line, its name first.
  static const std::vector<std::string> names = [] {
    // The list is built on the first call and then shared, so callers may keep the reference.
    std::vector<std::string> out;
    std::ifstream in(FixturePath("fixtures.txt"));
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string name;
      // Blank lines yield no name, and lines whose first field starts with '#' are skipped.
      if (fields >> name && name[0] != '#') out.push_back(name);
    }
    return out;
  }();
  return names;
}

std::string ParamName(const std::string& fixture, size_t number) {
  // For example, "a-b.m2v" with 7 becomes "a_b_m2v_7"; googletest does not accept dashes or dots
  // in parameter names.
  std::string name = fixture + "_" + std::to_string(number);
  for (char& c : name) {
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

}  // namespace kelm::test
