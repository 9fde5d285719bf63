// SPDX-License-Identifier: GPL-2.0-or-later
// The host records' layout as seen by the C compiler (HostRecordsLayout.c).
#ifndef KELM_HOST_HOSTRECORDSLAYOUT_H
#define KELM_HOST_HOSTRECORDSLAYOUT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KelmLayoutRow {
  const char* record;
  const char* field;  // "" for the record's size
  size_t value;       // offset of the field, or size of the record
} KelmLayoutRow;

const KelmLayoutRow* KelmHostRecordsLayoutC(size_t* count);

#ifdef __cplusplus
}
#endif

#endif  // KELM_HOST_HOSTRECORDSLAYOUT_H
