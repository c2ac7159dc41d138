/* The small-model DOS program: code in one 64 KiB segment from offset 0,
   data, heap and stack in a second segment (DS = ES = SS) that follows it
   in the image on a paragraph boundary. Both segments' offsets start at 0,
   so the sections' addresses overlap; their load addresses do not. */
ENTRY(_start)
SECTIONS
{
  . = 0;
  .text : AT(0) {
    KEEP(*(.text.dos_entry))
    *(.text .text.*)
  }
  __text_end = .;
  ASSERT(__text_end <= 0x10000, "KESTAL.EXE: the code no longer fits its 64 KiB segment")

  __data_lma = ALIGN(__text_end, 16);
  . = 0;
  .data : AT(__data_lma) {
    /* No object at offset 0: a null pointer points at nothing. */
    LONG(0) LONG(0) LONG(0) LONG(0)
    *(.rodata .rodata.*)
    *(.data .data.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
    . = ALIGN(16);
  }
  __data_end = .;
  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(16);
    __bss_end = .;
  }
  /DISCARD/ : {
    *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.fini_array .fini_array.*)
    *(.gcc_except_table*)
  }
}
