// SPDX-License-Identifier: GPL-2.0-or-later
// The module's only export: the constant table of decoder descriptors.
//
// GetDecoderInfoArray returns the address of the first of five consecutive
// DecoderInfo records (host/HostRecords.h): "Mpeg2 Video Decoder" for
// "MP2V", "Mpeg1 Video Decoder" for "MP1V" and "MPG1", "Mpeg2 Video Decoder"
// for "MPG2", and an all-zero record that ends the table. Every call returns
// the same address; the table is never written and stays valid while the
// module is loaded. All four entries carry the same entry points, and every
// instance decodes MPEG-1 and MPEG-2 alike.
#ifndef KELM_REGISTRY_DECODERREGISTRY_H
#define KELM_REGISTRY_DECODERREGISTRY_H

#include "host/HostRecords.h"

#if defined(_WIN32)
#define KELM_EXPORT __declspec(dllexport)
#else
#define KELM_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

KELM_EXPORT const DecoderInfo* GetDecoderInfoArray(void);

#ifdef __cplusplus
}
#endif

#endif  // KELM_REGISTRY_DECODERREGISTRY_H
