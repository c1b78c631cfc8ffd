/* Dorbo Base firmware for the LPC2220: runs in place from the flash on
 * external bank 0, variables in on-chip RAM, fixed objects and the mode
 * stacks at the addresses that applications and the restart record rely on. */

OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(Hard_Reset)

MEMORY
{
  FLASH (rx)  : ORIGIN = 0x80000000, LENGTH = 0x10000
  RAM   (rwx) : ORIGIN = 0x40000000, LENGTH = 0x10000
}

/* The number module's whole interface stays in the image although no
 * built-in screen calls all of it: a debugger and the tests call it there. */
EXTERN(FFtoStr FF_Out FF_round Nibble_Out HexB_Out HexW_Out HexL_Out HexQ_Out Dezi_Out LONGtoStr)
EXTERN(UpCase IgnoreSpace GetNibble Hex_In Long_In Float_In match)
EXTERN(fdezimals ldezimals FRound HexChars)

_image_start = 0x80000000;
_image_limit = 0x80010000;   /* the image must end below this address */

/* On-chip RAM */
StartOfRam   = 0x40000000;
Top_Ram      = 0x40010000;
_stack_end   = Top_Ram;
VarStart     = 0x4000C000;   /* the variable section starts here ... */
VarLimit     = 0x4000E62C;   /* ... and must end below the user stack */

/* Mode stacks, full-descending, one block below Top_Stack from the top down. */
Top_Stack    = 0x4000EBF0;
UNDEF_SS     = 48;
ABORT_SS     = 16;
FIQ_SS       = 4;
IRQ_SS       = 128;
SUPVI_SS     = 256;
USER_SS      = 1024;
Undef_Stack  = Top_Stack;
Abort_Stack  = Undef_Stack - UNDEF_SS;
FIQ_Stack    = Abort_Stack - ABORT_SS;
IRQ_Stack    = FIQ_Stack - FIQ_SS;
Supvi_Stack  = IRQ_Stack - IRQ_SS;
User_Stack   = Supvi_Stack - SUPVI_SS;
EndOfRam     = User_Stack - USER_SS;

SECTIONS
{
  /* Vectors at 0 (the chip shows them at address 0), Manifest at 0x40,
   * Hard_Reset at 0x60: one input section laid out with .org. */
  .text 0x80000000 :
  {
    KEEP(*(.vectors))
    *(.text .text.*)
    *(.glue_7 .glue_7t .v4_bx .vfp11_veneer)
    *(.rodata .rodata.*)
    . = ALIGN(4);
  } > FLASH

  /* Unwind tables only serve exceptions, which the firmware does not use;
   * keeping them would drag the unwinder in from libgcc. */
  /DISCARD/ : { *(.ARM.exidx* .ARM.extab* .gnu.linkonce.armexidx.*) }

  /* These must stay empty: no initialised RAM data, no static constructors. */
  .data : { *(.data .data.* .gnu.linkonce.d.*) } > RAM AT > FLASH
  .init_array : { KEEP(*(.preinit_array* .init_array* .fini_array* .ctors* .dtors*)) } > FLASH

  _image_end = LOADADDR(.data) + SIZEOF(.data);

  .bss VarStart (NOLOAD) :
  {
    _bss_start = .;
    *(.bss .bss.* .gnu.linkonce.b.* COMMON)
    . = ALIGN(4);
    _bss_end = .;
  }

  /* Fixed objects: outside the variable section, kept across warm starts. */
  .fixed.ErrAddr    0x4000EBF4 (NOLOAD) : { KEEP(*(.fixed.ErrAddr)) }
  .fixed.Errors     0x4000EBF8 (NOLOAD) : { KEEP(*(.fixed.Errors)) }
  .fixed.DirtyPages 0x4000EBFC (NOLOAD) : { KEEP(*(.fixed.DirtyPages)) }
  .fixed.PixLane1   0x4000EC00 (NOLOAD) : { KEEP(*(.fixed.PixLane1)) }
  .fixed.PixLane2   0x4000F600 (NOLOAD) : { KEEP(*(.fixed.PixLane2)) }

  /* Dynamic-linking sections that the linker always creates; never filled here. */
  .iplt : { *(.iplt) } > FLASH
  .igot.plt : { *(.igot.plt) } > FLASH
  .rel.dyn : { *(.rel.iplt) } > FLASH

  /* Not loaded: tool and debug information. */
  .comment 0 : { *(.comment) }
  .ARM.attributes 0 : { KEEP(*(.ARM.attributes)) }
  .debug_info 0 : { *(.debug_info) }
  .debug_abbrev 0 : { *(.debug_abbrev) }
  .debug_aranges 0 : { *(.debug_aranges) }
  .debug_frame 0 : { *(.debug_frame) }
  .debug_line 0 : { *(.debug_line) }
  .debug_line_str 0 : { *(.debug_line_str) }
  .debug_str 0 : { *(.debug_str) }
  .debug_loclists 0 : { *(.debug_loclists) }
  .debug_rnglists 0 : { *(.debug_rnglists) }
  .debug_loc 0 : { *(.debug_loc) }
  .debug_ranges 0 : { *(.debug_ranges) }
}

ASSERT(Vectors == 0x80000000, "the vectors must be the first words of the image")
ASSERT(Manifest == 0x80000040, "Manifest must sit at offset 0x40")
ASSERT(Hard_Reset == 0x80000060, "Hard_Reset must sit at offset 0x60")
ASSERT(_image_end < _image_limit, "the firmware image reaches 0x80010000")
ASSERT(SIZEOF(.data) == 0, "initialised RAM data is not allowed: make it const or zero-initialised")
ASSERT(SIZEOF(.iplt) == 0 && SIZEOF(.igot.plt) == 0 && SIZEOF(.rel.dyn) == 0, "the image must not need run-time relocation")
ASSERT(SIZEOF(.init_array) == 0, "static constructors/destructors are not allowed")
ASSERT(_bss_start >= VarStart && _bss_end <= VarLimit, "the variable section leaves 0x4000C000-0x4000E62B")
ASSERT(ErrAddr == 0x4000EBF4, "ErrAddr is not at 0x4000EBF4")
ASSERT(Errors == 0x4000EBF8, "Errors is not at 0x4000EBF8")
ASSERT(DirtyPages == 0x4000EBFC, "DirtyPages is not at 0x4000EBFC")
ASSERT(PixLane1 == 0x4000EC00, "PixLane1 is not at 0x4000EC00")
ASSERT(PixLane2 == 0x4000F600, "PixLane2 is not at 0x4000F600")
ASSERT(SIZEOF(.fixed.ErrAddr) == 4 && SIZEOF(.fixed.Errors) == 4 && SIZEOF(.fixed.DirtyPages) == 4,
       "a fixed word object has the wrong size")
ASSERT(SIZEOF(.fixed.PixLane1) == 2560 && SIZEOF(.fixed.PixLane2) == 2560, "a bit plane has the wrong size")
ASSERT(EndOfRam == 0x4000E62C && User_Stack == 0x4000EA2C && Supvi_Stack == 0x4000EB2C &&
       IRQ_Stack == 0x4000EBAC && FIQ_Stack == 0x4000EBB0 && Abort_Stack == 0x4000EBC0,
       "the mode stacks moved")
