/* SPDX-License-Identifier: GPL-2.0-or-later */
/* Configuration of libmpeg2 for the plug-in: portable C code only, no
 * processor detection and no assembly, so that every machine decodes the
 * same pixels. */
#ifndef KELM_LIBMPEG2_CONFIG_H
#define KELM_LIBMPEG2_CONFIG_H

#define HAVE_INTTYPES_H 1
#define HAVE_STDINT_H 1
#define HAVE_STDLIB_H 1
#define HAVE_STRING_H 1
#define STDC_HEADERS 1
#define ATTRIBUTE_ALIGNED_MAX 64
#define HAVE_BUILTIN_EXPECT 1

#endif
