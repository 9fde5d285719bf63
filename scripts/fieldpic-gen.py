#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Writes small MPEG-2 video elementary streams that neither FFmpeg nor
mpeg2enc can produce here.

Mode "fields" (default): one sequence header and sequence extension
(progressive_sequence=0), one closed GOP, then for every frame a TOP_FIELD
picture followed by a BOTTOM_FIELD picture, both I, both carrying the frame's
temporal_reference; one slice per macroblock row of the field. A bright
square moves by 8 luma samples per field, so the two fields of a frame show
two moments in time the way interlaced video does.

Mode "leading-b": progressive frame pictures (progressive_sequence=1). Every
GOP is closed and holds, in coding order, I (temporal_reference 2) then
B (0) and B (1): the two B pictures are shown before the I picture and predict
only backward from it. Each GOP repeats the sequence header. A square of two
by two macroblocks moves one macroblock per frame: the I picture draws it
intra; a B picture copies the I picture's macroblocks with a zero backward
motion vector and codes intra only the macroblocks where its own square is or
where the I picture's square must be erased.

In both modes every intra macroblock uses macroblock_type "intra" with no
quantiser change and each of its six blocks carries only a DC coefficient
and end-of-block (intra_vlc_format=0), so a block decodes to a flat 8x8 area
whose level the generator chooses: a diagonal gradient background (32..192),
the square at 235, chroma varying with position and frame. A sequence end
code closes the stream. Levels are exact, so a decoder's output can be
checked sample by sample against levels().

Usage: fieldpic-gen.py [--mode fields|leading-b] [--width W] [--height H]
                       [--frames N] OUTPUT
W must be a multiple of 16; H a multiple of 32 in mode fields (whole
macroblock rows in each field) and of 16 in mode leading-b, where N must be
a multiple of 3.
"""

import argparse
import sys

# dct_dc_size_luminance and dct_dc_size_chrominance code words, by size.
DC_SIZE_LUMA = ["100", "00", "01", "101", "110", "1110", "11110", "111110",
                "1111110", "11111110", "111111110", "111111111"]
DC_SIZE_CHROMA = ["00", "01", "10", "110", "1110", "11110", "111110",
                  "1111110", "11111110", "111111110", "1111111110",
                  "1111111111"]
END_OF_BLOCK = "10"            # intra_vlc_format=0 coefficient table
MB_INCREMENT_1 = "1"           # macroblock_address_increment = 1
MB_TYPE_I_INTRA = "1"          # I picture: intra
MB_TYPE_B_INTRA = "00011"      # B picture: intra
MB_TYPE_B_BACKWARD = "010"     # B picture: backward motion, no coded blocks
MOTION_CODE_0 = "1"            # motion_code 0: zero vector difference

PICTURE_START = 0x00
SEQUENCE_HEADER = 0xB3
EXTENSION_START = 0xB5
SEQUENCE_END = 0xB7
GROUP_START = 0xB8

I_TYPE = 1
B_TYPE = 3
TOP_FIELD = 1
BOTTOM_FIELD = 2
FRAME = 3

FRAME_RATE = 25


class BitWriter:
    def __init__(self):
        self.bits = []
        self.out = bytearray()

    def put(self, value, width):
        for i in range(width - 1, -1, -1):
            self.bits.append((value >> i) & 1)

    def code(self, word):
        self.bits.extend(int(c) for c in word)

    def align(self):
        # Zero stuffing up to the next byte boundary.
        while len(self.bits) % 8:
            self.bits.append(0)
        for i in range(0, len(self.bits), 8):
            byte = 0
            for b in self.bits[i:i + 8]:
                byte = (byte << 1) | b
            self.out.append(byte)
        self.bits = []

    def start_code(self, code):
        self.align()
        self.out += bytes((0, 0, 1, code))


def levels(x, y, width, height, square, frame):
    """The (Y, Cb, Cr) levels around luma sample (x, y) of a picture (a field
    in mode fields) of width x height; square = (x0, y0, w, h) or None."""
    if square and square[0] <= x < square[0] + square[2] \
            and square[1] <= y < square[1] + square[3]:
        luma = 235
    else:
        luma = 32 + (x * 96) // width + (y * 64) // height
    cb = 128 + ((x // 2 + 4 * frame) % 96) - 48
    cr = 128 + ((y + 3 * frame) % 80) - 40
    return luma, cb, cr


def write_sequence_header(w, width, height, progressive):
    w.start_code(SEQUENCE_HEADER)
    w.put(width, 12)
    w.put(height, 12)
    w.put(2, 4)              # aspect_ratio_information: 4:3
    w.put(3, 4)              # frame_rate_code: 25
    w.put(5000000 // 400, 18)  # bit_rate_value
    w.put(1, 1)              # marker
    w.put(112, 10)           # vbv_buffer_size_value
    w.put(0, 1)              # constrained_parameters_flag
    w.put(0, 1)              # load_intra_quantiser_matrix
    w.put(0, 1)              # load_non_intra_quantiser_matrix

    w.start_code(EXTENSION_START)
    w.put(1, 4)              # sequence extension
    w.put(0x48, 8)           # Main Profile, Main Level
    w.put(progressive, 1)    # progressive_sequence
    w.put(1, 2)              # chroma_format: 4:2:0
    w.put(0, 2)              # horizontal_size_extension
    w.put(0, 2)              # vertical_size_extension
    w.put(0, 12)             # bit_rate_extension
    w.put(1, 1)              # marker
    w.put(0, 8)              # vbv_buffer_size_extension
    w.put(0, 1)              # low_delay
    w.put(0, 2)              # frame_rate_extension_n
    w.put(0, 5)              # frame_rate_extension_d


def write_gop_header(w, first_frame):
    seconds, pictures = divmod(first_frame, FRAME_RATE)
    w.start_code(GROUP_START)
    w.put(0, 1)              # drop_frame_flag
    w.put(0, 5)              # hours
    w.put(seconds // 60, 6)  # minutes
    w.put(1, 1)              # marker
    w.put(seconds % 60, 6)   # seconds
    w.put(pictures, 6)       # pictures
    w.put(1, 1)              # closed_gop
    w.put(0, 1)              # broken_link


def write_picture(w, width, height, temporal_reference, coding_type,
                  structure, macroblock):
    """Writes one picture. macroblock(col, row) returns None for a backward
    copy (B pictures only) or the six (level, is_luma) pairs of an intra
    macroblock in block order."""
    progressive = structure == FRAME
    mb_cols = width // 16
    mb_rows = (height if progressive else height // 2) // 16

    w.start_code(PICTURE_START)
    w.put(temporal_reference % 1024, 10)
    w.put(coding_type, 3)    # picture_coding_type
    w.put(0xFFFF, 16)        # vbv_delay: not given
    if coding_type == B_TYPE:
        w.put(0, 1)          # full_pel_forward_vector
        w.put(7, 3)          # forward_f_code: unused, f_codes are below
        w.put(0, 1)          # full_pel_backward_vector
        w.put(7, 3)          # backward_f_code
    w.put(0, 1)              # extra_bit_picture

    w.start_code(EXTENSION_START)
    w.put(8, 4)              # picture coding extension
    w.put(15, 4)             # f_code forward horizontal: not used
    w.put(15, 4)             # f_code forward vertical: not used
    backward_f_code = 1 if coding_type == B_TYPE else 15
    w.put(backward_f_code, 4)  # f_code backward horizontal
    w.put(backward_f_code, 4)  # f_code backward vertical
    w.put(0, 2)              # intra_dc_precision: 8 bits
    w.put(structure, 2)      # picture_structure
    w.put(0, 1)              # top_field_first: 0 for field pictures and
                             # for progressive sequences without repeats
    w.put(1 if progressive else 0, 1)  # frame_pred_frame_dct
    w.put(0, 1)              # concealment_motion_vectors
    w.put(0, 1)              # q_scale_type
    w.put(0, 1)              # intra_vlc_format
    w.put(0, 1)              # alternate_scan
    w.put(0, 1)              # repeat_first_field
    w.put(1 if progressive else 0, 1)  # chroma_420_type = progressive_frame
    w.put(1 if progressive else 0, 1)  # progressive_frame
    w.put(0, 1)              # composite_display_flag

    intra_type = MB_TYPE_B_INTRA if coding_type == B_TYPE else MB_TYPE_I_INTRA
    for row in range(mb_rows):
        w.start_code(row + 1)  # slice_vertical_position
        w.put(8, 5)            # quantiser_scale_code (no AC coefficients)
        w.put(0, 1)            # extra_bit_slice
        # DC predictors restart at every slice (128 for 8-bit precision) and
        # after every non-intra macroblock.
        pred = [128, 128, 128]
        for col in range(mb_cols):
            w.code(MB_INCREMENT_1)
            blocks = macroblock(col, row)
            if blocks is None:
                # Backward prediction with a zero vector: frame motion (implied
                # by frame_pred_frame_dct), one vector, zero difference in
                # both components, no coded blocks.
                w.code(MB_TYPE_B_BACKWARD)
                w.code(MOTION_CODE_0)
                w.code(MOTION_CODE_0)
                pred = [128, 128, 128]
                continue
            w.code(intra_type)
            for index, level in enumerate(blocks):
                component = 0 if index < 4 else index - 3
                diff = level - pred[component]
                pred[component] = level
                size = abs(diff).bit_length()
                w.code((DC_SIZE_LUMA if component == 0 else DC_SIZE_CHROMA)[size])
                if size:
                    w.put(diff if diff > 0 else diff + (1 << size) - 1, size)
                w.code(END_OF_BLOCK)


def intra_blocks(x0, y0, width, height, square, frame):
    """The six DC levels of the intra macroblock at luma sample (x0, y0)."""
    luma = [levels(x0 + 8 * (b & 1), y0 + 8 * (b >> 1), width, height,
                   square, frame)[0] for b in range(4)]
    _, cb, cr = levels(x0, y0, width, height, square, frame)
    return luma + [cb, cr]


def field_square(width, height, frame, structure):
    """The square of one field: it moves 8 samples per field, the bottom
    field being the later one."""
    index = 2 * frame + (1 if structure == BOTTOM_FIELD else 0)
    return ((16 + 8 * index) % (width - 48), height // 6, 48, 24)


def frame_square(width, height, frame):
    """The square of a progressive frame: two by two macroblocks, one
    macroblock further right every frame."""
    return (16 * ((1 + frame) % (width // 16 - 2)), 16 * ((height // 16) // 3),
            32, 32)


def write_fields(w, width, height, frames):
    write_sequence_header(w, width, height, progressive=0)
    write_gop_header(w, 0)
    for frame in range(frames):
        for structure in (TOP_FIELD, BOTTOM_FIELD):
            square = field_square(width, height, frame, structure)
            write_picture(
                w, width, height, frame, I_TYPE, structure,
                lambda col, row: intra_blocks(col * 16, row * 16, width,
                                              height // 2, square, frame))


def write_leading_b(w, width, height, frames):
    def covers(square, col, row):
        x, y = col * 16, row * 16
        return square[0] <= x < square[0] + square[2] \
            and square[1] <= y < square[1] + square[3]

    for first in range(0, frames, 3):
        write_sequence_header(w, width, height, progressive=1)
        write_gop_header(w, first)
        anchor = first + 2
        anchor_square = frame_square(width, height, anchor)
        write_picture(
            w, width, height, 2, I_TYPE, FRAME,
            lambda col, row: intra_blocks(col * 16, row * 16, width, height,
                                          anchor_square, anchor))
        for frame in (first, first + 1):
            square = frame_square(width, height, frame)

            def macroblock(col, row):
                # Chroma follows the frame number, so a B picture's intra
                # macroblocks use the levels of the I picture it copies from
                # except inside its own square.
                if covers(square, col, row) or covers(anchor_square, col, row):
                    return intra_blocks(col * 16, row * 16, width, height,
                                        square, anchor)
                return None

            write_picture(w, width, height, frame - first, B_TYPE, FRAME,
                          macroblock)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--mode", choices=("fields", "leading-b"),
                        default="fields")
    parser.add_argument("--width", type=int, default=352)
    parser.add_argument("--height", type=int, default=288)
    parser.add_argument("--frames", type=int, default=6)
    parser.add_argument("output")
    args = parser.parse_args()
    row_unit = 32 if args.mode == "fields" else 16
    frame_unit = 1 if args.mode == "fields" else 3
    if args.width % 16 or args.width < 64 or args.height % row_unit \
            or args.height < 2 * row_unit or args.frames < frame_unit \
            or args.frames % frame_unit:
        sys.exit("width must be a multiple of 16 (at least 64), height a "
                 f"multiple of {row_unit} (at least {2 * row_unit}), frames "
                 f"a positive multiple of {frame_unit}")
    w = BitWriter()
    if args.mode == "fields":
        write_fields(w, args.width, args.height, args.frames)
    else:
        write_leading_b(w, args.width, args.height, args.frames)
    w.start_code(SEQUENCE_END)
    with open(args.output, "wb") as f:
        f.write(bytes(w.out))


if __name__ == "__main__":
    main()
