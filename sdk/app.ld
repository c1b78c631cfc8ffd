/*
 * Layout of an application image. The image is linked for the flash address
 * it is stored at (DORBO_APP_ADDRESS, given with --defsym by DorboApp.cmake),
 * starts with its header, and keeps its variables in the RAM that the
 * firmware leaves to applications. Initialised data travels in flash after
 * the code and is copied to RAM by the start-up at every start.
 *
 * Every section an application can have is placed here; the link is made
 * with --orphan-handling=error, so a section of any other name stops it
 * instead of landing wherever the linker would put it.
 */
ENTRY(dorbo_app_start)

DORBO_APP_RAM = 0x40000000;
DORBO_APP_RAM_END = 0x4000C000;   /* the firmware's variables start here */
DORBO_BANK_SIZE = 0x00400000;     /* each flash bank's window */

ASSERT(DORBO_APP_ADDRESS == 0x80010000 || DORBO_APP_ADDRESS == 0x82000000,
       "DORBO_APP_ADDRESS must be 0x80010000 or 0x82000000, the addresses the app finder probes")
DORBO_APP_LIMIT = (DORBO_APP_ADDRESS & 0xFF000000) + DORBO_BANK_SIZE;

SECTIONS
{
  . = DORBO_APP_ADDRESS;

  .text : {
    KEEP(*(.dorbo.header))
    *(.text .text.* .gnu.linkonce.t.*)
    *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
    *(.rodata .rodata.* .gnu.linkonce.r.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
    . = ALIGN(4);
  }

  __data_load = .;

  .data DORBO_APP_RAM : AT(__data_load) {
    __data_start = .;
    *(.data .data.* .gnu.linkonce.d.*)
    . = ALIGN(4);
    __data_end = .;
  }

  .bss ADDR(.data) + SIZEOF(.data) (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.* .gnu.linkonce.b.* COMMON)
    . = ALIGN(4);
    __bss_end = .;
  }

  /* Variables the start-up leaves as the last run of the application (or
   * of another one) left them. */
  .noinit ADDR(.bss) + SIZEOF(.bss) (NOLOAD) : {
    *(.noinit .noinit.*)
    . = ALIGN(4);
    __noinit_end = .;
  }

  __image_end = __data_load + SIZEOF(.data);
  ASSERT(__image_end <= DORBO_APP_LIMIT, "the application image does not fit into its flash bank")
  ASSERT(__noinit_end <= DORBO_APP_RAM_END, "the application's variables reach into the firmware's RAM")

  /* No exceptions, no unwinding, nothing run at exit, no dynamic linking. */
  /DISCARD/ : {
    *(.ARM.exidx* .ARM.extab* .fini_array* .eh_frame* .init .fini .preinit_array*)
    *(.got .got.* .igot.* .iplt .rel.* .rela.* .dynamic .dynsym .dynstr .hash .gnu.hash .interp .note.*)
  }

  .ARM.attributes 0 : { *(.ARM.attributes) }
  .comment 0 : { *(.comment) }
  .debug_info 0 : { *(.debug_info .gnu.linkonce.wi.*) }
  .debug_abbrev 0 : { *(.debug_abbrev) }
  .debug_line 0 : { *(.debug_line .debug_line.* .debug_line_end) }
  .debug_frame 0 : { *(.debug_frame) }
  .debug_str 0 : { *(.debug_str) }
  .debug_loc 0 : { *(.debug_loc) }
  .debug_ranges 0 : { *(.debug_ranges) }
  .debug_aranges 0 : { *(.debug_aranges) }
  .debug_line_str 0 : { *(.debug_line_str) }
  .debug_loclists 0 : { *(.debug_loclists) }
  .debug_rnglists 0 : { *(.debug_rnglists) }
  .debug_macro 0 : { *(.debug_macro) }
  .debug_str_offsets 0 : { *(.debug_str_offsets) }
  .debug_addr 0 : { *(.debug_addr) }
  .debug_pubnames 0 : { *(.debug_pubnames) }
  .debug_pubtypes 0 : { *(.debug_pubtypes) }
  .debug_names 0 : { *(.debug_names) }
  .debug_types 0 : { *(.debug_types) }
  .debug_macinfo 0 : { *(.debug_macinfo) }
}
