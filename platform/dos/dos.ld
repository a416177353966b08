/* Layout of a DOS program: a 32-byte MZ header without relocations, then one image that DOS
   loads at PSP:0100 and starts with CS = DS = SS = the PSP, as a .COM program would run. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

PSP_PARAGRAPHS = 0x10;
SEGMENT_PARAGRAPHS = 0x1000;   /* the program keeps one 64 KiB segment */
STACK_TOP = 0xFFFC;
NEAR_HEAP_END = 0xE000;        /* the stack takes the 8 KiB above */

SECTIONS
{
  . = 0xE0;
  .mzheader : {
    SHORT(0x5A4D)                                  /* "MZ" */
    SHORT((__image_end - 0xE0) % 512)              /* bytes in the last page */
    SHORT((__image_end - 0xE0 + 511) / 512)        /* pages of 512 bytes */
    SHORT(0)                                       /* relocations */
    SHORT(2)                                       /* header paragraphs */
    SHORT(SEGMENT_PARAGRAPHS - PSP_PARAGRAPHS - (__image_end - 0x100 + 15) / 16)  /* min */
    SHORT(0xFFFF)                                  /* max: all, shrunk at start */
    SHORT(0xFFF0)                                  /* SS: the PSP */
    SHORT(STACK_TOP)                               /* SP */
    SHORT(0)                                       /* checksum */
    SHORT(0x100)                                   /* IP */
    SHORT(0xFFF0)                                  /* CS: the PSP */
    SHORT(0x1C)                                    /* relocation table */
    SHORT(0)                                       /* overlay */
    LONG(0)                                        /* to 32 bytes */
  }

  . = 0x100;
  .text : {
    KEEP(*(.text.start))
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.*) }
  .init_array : {
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array .ctors))
    __init_array_end = .;
  }
  .data : { *(.data .data.*) }
  __image_end = .;

  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(16);
    __bss_end = .;
  }
  __near_heap_start = __bss_end;
  __near_heap_end = NEAR_HEAP_END;
  __stack_top = STACK_TOP;
  __command_tail = 0x80;
  __environment_segment = 0x2C;

  ASSERT(__bss_end <= NEAR_HEAP_END - 0x400, "code, data and bss leave no near heap")

  /DISCARD/ : {
    *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.gnu.* ) *(.fini_array*)
    *(.dtors*) *(.interp) *(.dynamic) *(.dynsym) *(.dynstr) *(.hash) *(.rel.*)
  }
}
