@ Start-up of the Dorbo Base firmware on the LPC2220 (ARM7TDMI-S), ARM state:
@ vectors, name string, cold start, the common restart path with its record,
@ the exception handlers and the service-call dispatcher.

        .syntax unified
        .arm

@ Processor modes and status bits
        .equ    Mode_USER,       0x10
        .equ    Mode_FIQ,        0x11
        .equ    Mode_IRQ,        0x12
        .equ    Mode_SUPERVISOR, 0x13
        .equ    Mode_ABORT,      0x17
        .equ    Mode_UNDEF,      0x1B
        .equ    Mode_SYSTEM,     0x1F
        .equ    I_Bit,           0x80
        .equ    F_Bit,           0x40
        .equ    T_Bit,           0x20
        .equ    MODE_BITS,       0x1F

@ Restart causes, ORed into Errors
        .equ    istKaltstart,    0x00
        .equ    istWarmstart,    0x01
        .equ    istRaise,        0x02
        .equ    istPrefetchErr,  0x04
        .equ    istUndefErr,     0x08
        .equ    istWrongSwi,     0x10
        .equ    istDabtErr,      0x20
        .equ    istAbortMe,      0x80000000

@ PLL: M = MSEL + 1 = 3 turns the 10 MHz crystal into a 30 MHz core clock.
@ The divider keeps the current-controlled oscillator (2 x P x cclk) inside
@ its 156-320 MHz window: P = 4 gives 240 MHz (P = 8 would ask for 480 MHz,
@ outside the range in which the PLL is specified to lock).
        .equ    PLL_BASE,        0xE01FC080
        .equ    PLLCON_OFS,      0x00
        .equ    PLLCFG_OFS,      0x04
        .equ    PLLSTAT_OFS,     0x08
        .equ    PLLFEED_OFS,     0x0C
        .equ    MSEL,            2
        .equ    PSEL,            2
        .equ    PLLCFG_MSEL,     0x1F
        .equ    PLLCFG_PSEL,     0x60
        .equ    PLLCFG_Val,      (MSEL & PLLCFG_MSEL) | ((PSEL << 5) & PLLCFG_PSEL)
        .equ    PLLCON_PLLE,     1
        .equ    PLLCON_PLLC,     2
        .equ    PLLSTAT_PLOCK,   0x400
        .equ    PLL_FEED1,       0xAA
        .equ    PLL_FEED2,       0x55

@ External memory controller: pins, then the timing of banks 0 to 2.
        .equ    PINSEL2,         0xE002C014
        .equ    wf_PINSEL2,      0x0DE049D4
        .equ    BCFG0,           0xFFE00000
        .equ    BCFG1,           0xFFE00004
        .equ    BCFG2,           0xFFE00008
        .equ    BCFG3,           0xFFE0000C
        .macro  BANKCFG name, idcy, wst1, rble, wst2, wprot, burst, wide
        .equ    \name, (\idcy) | ((\wst1) << 5) | ((\rble) << 10) | ((\wst2) << 11) | ((\wprot) << 26) | ((\burst) << 27) | ((\wide) << 28)
        .endm
        BANKCFG ValForBCFG0, 0, 0, 0, 2, 0, 0, 1   @ firmware flash, 16 bit
        BANKCFG ValForBCFG1, 5, 2, 1, 2, 0, 0, 0   @ LCD controller, 8 bit
        BANKCFG ValForBCFG2, 0, 0, 0, 2, 0, 0, 1   @ second flash, 16 bit
        .equ    ValForBCFG3,     0                 @ bank 3 is not fitted: left alone
        .if     ValForBCFG0 != 0x10001000 || ValForBCFG1 != 0x00001445 || ValForBCFG2 != 0x10001000
        .error  "bank configuration fields do not give the documented register values"
        .endif

        .equ    VICVectAddr,     0xFFFFF030

@ Service table size
        .equ    SWI_ENTRIES,     48

@ Every privileged mode's stack pointer at its top. Entered in any privileged
@ mode; leaves the processor in supervisor mode with IRQ and FIQ masked.
        .macro  SET_MODE_STACKS
        msr     CPSR_c, #(Mode_UNDEF | I_Bit | F_Bit)
        ldr     sp, =Undef_Stack
        msr     CPSR_c, #(Mode_ABORT | I_Bit | F_Bit)
        ldr     sp, =Abort_Stack
        msr     CPSR_c, #(Mode_FIQ | I_Bit | F_Bit)
        ldr     sp, =FIQ_Stack
        msr     CPSR_c, #(Mode_IRQ | I_Bit | F_Bit)
        ldr     sp, =IRQ_Stack
        msr     CPSR_c, #(Mode_SUPERVISOR | I_Bit | F_Bit)
        ldr     sp, =Supvi_Stack
        .endm

@ ---------------------------------------------------------------------------
@ Offset 0 of the image: the chip shows these 64 bytes at address 0.
        .section .vectors, "ax", %progbits
        .global Vectors
Vectors:
        ldr     pc, Reset_Addr
        ldr     pc, Undef_Addr
        ldr     pc, SWI_Addr
        ldr     pc, Prefetch_Addr
        ldr     pc, DataAbort_Addr
        .word   0xE1A00000              @ reserved vector: mov r0, r0
        ldr     pc, [pc, #-0xFF0]       @ IRQ: the VIC supplies the handler (VICVectAddr)
        ldr     pc, FIQ_Addr

Reset_Addr:     .word   Hard_Reset
Undef_Addr:     .word   Undef_Handler
SWI_Addr:       .word   SWI_Handler
Prefetch_Addr:  .word   PrefetchAbort_Handler
DataAbort_Addr: .word   DataAbort_Handler
FIQ_Addr:       .word   FIQ_Handler
                .word   0, 0

        .org    0x40
        .global Manifest
        .type   Manifest, %object
Manifest:
        .asciz  "Dorbo Base 0.02 (GCC)"
        .size   Manifest, . - Manifest

        .org    0x60, 0
@ ---------------------------------------------------------------------------
@ Cold start: supervisor mode, IRQ and FIQ masked; no RAM is used until the
@ stacks are set.
        .global Hard_Reset
        .type   Hard_Reset, %function
Hard_Reset:
        ldr     r0, =PLL_BASE
        mov     r1, #PLL_FEED1
        mov     r2, #PLL_FEED2
        mov     r3, #PLLCFG_Val
        str     r3, [r0, #PLLCFG_OFS]
        mov     r3, #PLLCON_PLLE
        str     r3, [r0, #PLLCON_OFS]
        str     r1, [r0, #PLLFEED_OFS]
        str     r2, [r0, #PLLFEED_OFS]
PLL_Loop:
        ldr     r3, [r0, #PLLSTAT_OFS]
        tst     r3, #PLLSTAT_PLOCK
        beq     PLL_Loop
        mov     r3, #(PLLCON_PLLE | PLLCON_PLLC)
        str     r3, [r0, #PLLCON_OFS]
        str     r1, [r0, #PLLFEED_OFS]
        str     r2, [r0, #PLLFEED_OFS]

        ldr     r0, =PINSEL2
        ldr     r1, =wf_PINSEL2
        str     r1, [r0]
        ldr     r0, =BCFG0
        ldr     r1, =ValForBCFG0
        str     r1, [r0]
        ldr     r0, =BCFG1
        ldr     r1, =ValForBCFG1
        str     r1, [r0]
        ldr     r0, =BCFG2
        ldr     r1, =ValForBCFG2
        str     r1, [r0]

        @ The whole RAM, restart record and frame buffer included.
        ldr     r0, =StartOfRam
        ldr     r1, =Top_Ram
        mov     r2, #0
iloop:
        strb    r2, [r0], #1
        cmp     r0, r1
        blo     iloop

        SET_MODE_STACKS

        ldr     r1, =Errors
        mov     r0, #istKaltstart
        str     r0, [r1]
        b       Restart
        .size   Hard_Reset, . - Hard_Reset
        .ltorg

@ ---------------------------------------------------------------------------
        .text
        .align  2

@ Common restart path. r0: cause to add to Errors; lr: the address to record
@ (every entry branches here, so it is the lr of the mode the entry ran in).
        .type   Restart, %function
Restart:
        ldr     r1, =ErrAddr
        str     lr, [r1]
        ldr     r1, =Errors
        ldr     r2, [r1]
        orr     r2, r2, r0
        str     r2, [r1]
        @ Library code reaches here in user mode, which cannot switch to the
        @ other modes; none of their stacks is in use while user code runs.
        mrs     r1, CPSR
        and     r1, r1, #MODE_BITS
        cmp     r1, #Mode_USER
        beq     UserMode
        @ A restart taken from a fault or a service leaves its exception stack
        @ part used; start every mode afresh so that warm starts cannot add up.
        SET_MODE_STACKS
        @ A fault inside an interrupt handler never reached its end of
        @ interrupt, and the VIC would go on masking that slot and every lower
        @ one. With no handler in service the write changes nothing.
        ldr     r1, =VICVectAddr
        str     r1, [r1]
UserMode:
        msr     CPSR_c, #Mode_USER      @ IRQ and FIQ enabled, ARM state
        ldr     sp, =User_Stack
        .global __main
__main:
_main:
        ldr     r1, =main
        bx      r1
        .size   Restart, . - Restart

        .global Soft_Reset
        .type   Soft_Reset, %function
Soft_Reset:
        mov     r0, #istWarmstart
        b       Restart
        .size   Soft_Reset, . - Soft_Reset

@ A program exit becomes a warm start.
        .global _sys_exit
        .type   _sys_exit, %function
_sys_exit:
        b       Soft_Reset
        .size   _sys_exit, . - _sys_exit

        .global __raise
        .type   __raise, %function
__raise:
        mov     r0, #istRaise
        b       Restart
        .size   __raise, . - __raise

@ r0: cause bits of the caller's own, reported together with bit 31.
        .global abort_me
        .type   abort_me, %function
abort_me:
        orr     r0, r0, #istAbortMe
        b       Restart
        .size   abort_me, . - abort_me

        .type   Undef_Handler, %function
Undef_Handler:
        mov     r0, #istUndefErr
        b       Restart
        .size   Undef_Handler, . - Undef_Handler

        .type   PrefetchAbort_Handler, %function
PrefetchAbort_Handler:
        mov     r0, #istPrefetchErr
        b       Restart
        .size   PrefetchAbort_Handler, . - PrefetchAbort_Handler

        .type   DataAbort_Handler, %function
DataAbort_Handler:
        mov     r0, #istDabtErr
        b       Restart
        .size   DataAbort_Handler, . - DataAbort_Handler

@ Handler of every IRQ source without a vectored slot: acknowledge, return.
        .global IRQ_HandlerDummy
        .type   IRQ_HandlerDummy, %function
IRQ_HandlerDummy:
        stmfd   sp!, {r0}
        ldr     r0, =VICVectAddr
        str     r0, [r0]
        ldmfd   sp!, {r0}
        subs    pc, lr, #4
        .size   IRQ_HandlerDummy, . - IRQ_HandlerDummy

@ No source is configured as FIQ; should one be, acknowledge it with the
@ banked registers only.
        .type   FIQ_Handler, %function
FIQ_Handler:
        ldr     r8, =VICVectAddr
        str     r8, [r8]
fiq_done:
        subs    pc, lr, #4
        .size   FIQ_Handler, . - FIQ_Handler

@ ---------------------------------------------------------------------------
@ Service calls: SWI with the number in the instruction, arguments r0-r3,
@ results r0 (and r1). Runs in supervisor mode with IRQ masked throughout.
@ r12 and r8 are saved because the dispatcher needs two work registers and
@ the service may change r12; the caller's spsr is saved because a service
@ can call back into code that issues a nested service call.
        .global SWI_Handler
        .type   SWI_Handler, %function
SWI_Handler:
        stmfd   sp!, {r12, lr}
        mrs     r12, SPSR
        stmfd   sp!, {r8, r12}
        tst     r12, #T_Bit
        ldrhne  r12, [lr, #-2]          @ Thumb: 8-bit number in the 16-bit instruction
        bicne   r12, r12, #0xFF00
        ldreq   r12, [lr, #-4]          @ ARM: 24-bit number
        biceq   r12, r12, #0xFF000000
        ldr     r8, SWI_Count
        cmp     r12, r8
        bhs     SWI_Dead                @ lr still holds the caller's return address
        adr     r8, SWI_Table
        ldr     r12, [r8, r12, lsl #2]
        mov     lr, pc
        bx      r12
@ Global so that the debugger and the tests see the address that a restart
@ from a table entry records.
        .global SWI_Return
SWI_Return:
        ldmfd   sp!, {r8, r12}
        msr     SPSR_cxsf, r12
        ldmfd   sp!, {r12, pc}^
        .size   SWI_Handler, . - SWI_Handler

        .global SWI_Dead
        .type   SWI_Dead, %function
SWI_Dead:
        mov     r0, #istWrongSwi
        b       Restart
        .size   SWI_Dead, . - SWI_Dead

        .ltorg

        .global SWI_Count
        .global SWI_Table
        .global SWI_End
        .type   SWI_Count, %object
        .type   SWI_Table, %object
SWI_Count:
        .word   SWI_ENTRIES
SWI_Table:
        .word   SWI_Dead, SWI_Dead, SWI_Dead, SWI_Dead      @ 0-3
        .word   SWI_Dead, SWI_Dead, SWI_Dead, SWI_Dead      @ 4-7
        .word   Soft_Reset                                  @ 8
        .word   FillLanes, LichtAus, LichtEin, FlipDisplay  @ 9-12
        .word   ScrBlt, CgPixel_at, MoveTo, LineTo          @ 13-16
        .word   CgFillRect, CgCh_at, CgStr_at, StringWidth  @ 17-20
        .word   Get_dY, Get_Ascent, Get_Descent, Get_dX     @ 21-24
        .word   Get_Font, DispatchEvent, LocalToScreen      @ 25-27
        .word   Umrande, PanelKeyHandler, PanelEventHandler @ 28-30
        .word   PanelDrawProc, ButtonDrawProc, Messagebox   @ 31-33
        .word   GetSetMenu                                  @ 34
        .word   V24_Init, V24_Txfree, V24_CharOut           @ 35-37
        .word   V24_StrOut, V24_CRLF, V24_CharAvail         @ 38-40
        .word   V24_CharIn                                  @ 41
        .word   IsKeyAvailable, IsKeyPressed, GetKey        @ 42-44
        .word   TranslateKeynum, TastenZustand              @ 45-46
        .word   CgPicture_at                                @ 47
SWI_End:
        .size   SWI_Table, . - SWI_Table
        .if     (SWI_End - SWI_Table) != SWI_ENTRIES * 4
        .error  "SWI_Table must have SWI_ENTRIES entries"
        .endif
