#!/usr/bin/env python3
"""Writes KESTAL.EXE: an MZ header before the flat image of the linked
program (code segment, then the data segment on a paragraph boundary).

  mzexe.py NM ELF IMAGE OUT STACK HEAP_MIN

The entry is CS:IP = 0:0; SS is the data segment, SP its top, and DOS is
asked for the whole 64 KiB data segment. No relocations: the program
takes its segments from CS and SS. Reports the code segment's free bytes
and fails with a clear message when a segment no longer fits.
"""
import struct
import subprocess
import sys

SEGMENT = 0x10000
CODE_MARGIN = 2048


def symbols(nm, elf):
    out = subprocess.run([nm, elf], check=True, capture_output=True, text=True).stdout
    table = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            table[parts[2]] = int(parts[0], 16)
    return table


def main():
    nm, elf, image_path, out_path = sys.argv[1:5]
    stack, heap_min = int(sys.argv[5]), int(sys.argv[6])
    sym = symbols(nm, elf)
    code = sym["__text_end"]
    data_lma = sym["__data_lma"]
    data_end = sym["__data_end"]
    bss_end = sym["__bss_end"]
    image = open(image_path, "rb").read()
    # objcopy leaves out the data segment's trailing zeros, if any.
    image = image.ljust(data_lma + data_end, b"\0")[: data_lma + data_end]
    left = SEGMENT - code
    if left < 0:
        sys.exit(f"KESTAL.EXE: the code is {code} bytes: {-left} more than its 64 KiB segment holds")
    heap = SEGMENT - 16 - stack - bss_end
    if heap < heap_min:
        sys.exit(f"KESTAL.EXE: the data segment leaves {heap} bytes of heap "
                 f"({bss_end} of data, a {stack}-byte stack); at least {heap_min} are needed")
    header_paras = 2
    size = len(image) + 16 * header_paras
    image_paras = (len(image) + 15) // 16
    total_paras = data_lma // 16 + SEGMENT // 16
    minalloc = total_paras - image_paras
    header = struct.pack(
        "<2sHHHHHHHHHHHHH",
        b"MZ", size % 512, (size + 511) // 512, 0, header_paras,
        minalloc, minalloc, data_lma // 16, SEGMENT - 16, 0, 0, 0, 0x1C, 0)
    header = header.ljust(16 * header_paras, b"\0")
    with open(out_path, "wb") as f:
        f.write(header + image)
    warn = "" if left >= CODE_MARGIN else f" (fewer than {CODE_MARGIN}: make the code smaller)"
    print(f"KESTAL.EXE: {size} bytes; code {code} bytes, {left} bytes of the 64 KiB code "
          f"segment left{warn}; data {bss_end} bytes, heap {heap}, stack {stack}; "
          f"{total_paras * 16} bytes of memory")


if __name__ == "__main__":
    main()
