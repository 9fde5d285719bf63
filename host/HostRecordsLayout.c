/* SPDX-License-Identifier: GPL-2.0-or-later */
/* Reports the host records' layout as a C compiler sees it, so that a test
 * can compare it with the C++ view of the same header. */
#include "HostRecordsLayout.h"

#include "HostRecords.h"

#define KELM_OFFSET_ROW(type, field, off) {#type, #field, offsetof(type, field)},
#define KELM_SIZE_ROW(type, size) {#type, "", sizeof(type)},

static const KelmLayoutRow kRows[] = {
    KELM_RECORD_LAYOUT(KELM_OFFSET_ROW) KELM_RECORD_SIZES(KELM_SIZE_ROW)};

const KelmLayoutRow* KelmHostRecordsLayoutC(size_t* count) {
  *count = sizeof(kRows) / sizeof(kRows[0]);
  return kRows;
}
