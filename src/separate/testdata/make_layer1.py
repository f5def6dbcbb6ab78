#!/usr/bin/python3
"""Writes layer1.mp1: ten MPEG-1 audio layer I frames (stereo, 44.1 kHz, 384 kbit/s) of silence.

No common encoder writes layer I, so the frames are put together here: a 4-byte header followed
by an all-zero bit allocation (no subband carries samples), padded to the frame length.
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
FRAMES = 10
# sync, MPEG-1, layer I, no CRC | bitrate index 12 (384 kbit/s), 44.1 kHz, no padding | stereo
HEADER = bytes([0xFF, 0xFF, 0xC0, 0x00])
FRAME_LENGTH = (12 * 384_000 // 44_100) * 4  # 416 bytes

with open(os.path.join(HERE, "layer1.mp1"), "wb") as out:
    for _ in range(FRAMES):
        out.write(HEADER + bytes(FRAME_LENGTH - len(HEADER)))
