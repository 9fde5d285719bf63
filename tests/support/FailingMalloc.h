// SPDX-License-Identifier: GPL-2.0-or-later
// Makes the next malloc return NULL, for tests of allocation failures inside
// the library. mpeg2_malloc falls back to malloc when its hook returns NULL,
// so a hook alone cannot make an allocation fail: a program linked with
// kelm::failing_malloc (which links it with --wrap=malloc) sets
// failNextMalloc, declines the allocation in its hook, and the malloc call
// that follows in mpeg2_malloc fails. The flag clears itself when used.
#ifndef KELM_TESTS_SUPPORT_FAILINGMALLOC_H
#define KELM_TESTS_SUPPORT_FAILINGMALLOC_H

namespace kelm::test {

extern bool failNextMalloc;

}  // namespace kelm::test

#endif  // KELM_TESTS_SUPPORT_FAILINGMALLOC_H
