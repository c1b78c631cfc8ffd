/*
 * Service callers for the probe: for every service number one ARM and one
 * Thumb routine that loads known values into r4-r12, lr and the flags,
 * executes the service instruction with the caller's r0-r3, and writes the
 * registers as they come back into *probe_record. Called as
 * void probe_xxx_N(uint32_t r0, uint32_t r1, uint32_t r2, uint32_t r3).
 */
#include "mailbox.h"

        .syntax unified
        .text

/* Writes r0-r12, sp, lr and cpsr after the call into *probe_record; the
 * caller's r0-r3 are on the stack, r3 holds the state mark. ARM state. */
        .macro RECORD
        stmfd   sp!, {r0-r3}
        mrs     r2, cpsr
        str     r2, [sp, #8]
        ldr     r2, =probe_record
        ldr     r2, [r2]
        add     r3, sp, #16
        str     r3, [r2, #PROBE_RECORD_SP]
        str     lr, [r2, #PROBE_RECORD_LR]
        add     r3, r2, #PROBE_RECORD_R4
        stmia   r3, {r4-r12}
        ldmfd   sp!, {r0, r1}
        str     r0, [r2, #PROBE_RECORD_R0]
        str     r1, [r2, #PROBE_RECORD_R1]
        ldmfd   sp!, {r0, r1}
        str     r0, [r2, #PROBE_RECORD_CPSR]
        str     r1, [r2, #PROBE_RECORD_MARK]
        mov     r0, #PROBE_CALLED
        str     r0, [r2, #PROBE_RECORD_CALLED]
        .endm

        .macro ARM_CALLER n
        .arm
        .type   probe_arm_\n, %function
probe_arm_\n:
        stmfd   sp!, {r4-r11, lr}
        ldr     r12, =probe_record
        ldr     r12, [r12]
        str     sp, [r12, #PROBE_RECORD_SP_BEFORE]
        ldr     r4, =PROBE_PATTERN(4)
        ldr     r5, =PROBE_PATTERN(5)
        ldr     r6, =PROBE_PATTERN(6)
        ldr     r7, =PROBE_PATTERN(7)
        ldr     r8, =PROBE_PATTERN(8)
        ldr     r9, =PROBE_PATTERN(9)
        ldr     r10, =PROBE_PATTERN(10)
        ldr     r11, =PROBE_PATTERN(11)
        ldr     r12, =PROBE_PATTERN(12)
        ldr     lr, =PROBE_LR_PATTERN
        msr     cpsr_f, #PROBE_FLAGS_ARM
        svc     #\n
        mov     r3, #PROBE_STATE_MARK
        RECORD
        ldmfd   sp!, {r4-r11, lr}
        bx      lr
        .ltorg
        .size   probe_arm_\n, . - probe_arm_\n
        .endm

        .macro THUMB_CALLER n
        .thumb
        .thumb_func
        .type   probe_thumb_\n, %function
probe_thumb_\n:
        push    {r4-r7, lr}
        mov     r4, r8
        mov     r5, r9
        mov     r6, r10
        mov     r7, r11
        push    {r4-r7}
        push    {r0-r3}
        ldr     r0, =probe_record
        ldr     r0, [r0]
        mov     r1, sp
        adds    r1, #16
        str     r1, [r0, #PROBE_RECORD_SP_BEFORE]
        ldr     r0, =PROBE_PATTERN(8)
        mov     r8, r0
        ldr     r0, =PROBE_PATTERN(9)
        mov     r9, r0
        ldr     r0, =PROBE_PATTERN(10)
        mov     r10, r0
        ldr     r0, =PROBE_PATTERN(11)
        mov     r11, r0
        ldr     r0, =PROBE_PATTERN(12)
        mov     r12, r0
        ldr     r0, =PROBE_LR_PATTERN
        mov     lr, r0
        ldr     r0, =0x80000000
        ldr     r1, =0x80000001
        adds    r0, r0, r1              @ C and V set, N and Z clear
        ldr     r4, =PROBE_PATTERN(4)
        ldr     r5, =PROBE_PATTERN(5)
        ldr     r6, =PROBE_PATTERN(6)
        ldr     r7, =PROBE_PATTERN(7)
        pop     {r0-r3}
        svc     #\n
        movs    r3, #PROBE_STATE_MARK   @ only as Thumb does this leave the mark (and keeps C, V)
        .align  2
        bx      pc
        nop
        .arm
        RECORD
        ldmfd   sp!, {r4-r7}
        mov     r8, r4
        mov     r9, r5
        mov     r10, r6
        mov     r11, r7
        ldmfd   sp!, {r4-r7, lr}
        bx      lr
        .ltorg
        .size   probe_thumb_\n, . - probe_thumb_\n
        .endm

        .irp n, 9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,36,37,38,39,40,41,42,43,44,45,46,47
        ARM_CALLER \n
        THUMB_CALLER \n
        .endr

/* Tables indexed by service number; 0 where there is no caller. */
        .section .rodata.probe_callers, "a"
        .align  2
        .global probe_arm_callers, probe_thumb_callers
probe_arm_callers:
        .fill   9, 4, 0
        .irp n, 9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,36,37,38,39,40,41,42,43,44,45,46,47
        .word   probe_arm_\n
        .endr
probe_thumb_callers:
        .fill   9, 4, 0
        .irp n, 9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,36,37,38,39,40,41,42,43,44,45,46,47
        .word   probe_thumb_\n
        .endr

/* Calls that do not come back: each service instruction has a label so that
 * the test knows the address the restart must record. */
        .text
        .macro THUMB_RESTART n
        .thumb
        .thumb_func
        .type   probe_restart_thumb_\n, %function
probe_restart_thumb_\n:
        svc     #\n
        b       .
        .size   probe_restart_thumb_\n, . - probe_restart_thumb_\n
        .endm
        .irp n, 0,1,2,3,4,5,6,7,8,48,255
        THUMB_RESTART \n
        .endr

        .arm
        .type   probe_restart_arm_0x101, %function
probe_restart_arm_0x101:
        svc     #0x000101
        b       .
        .size   probe_restart_arm_0x101, . - probe_restart_arm_0x101

        .thumb
        .thumb_func
        .type   probe_fault, %function
        .global probe_fault
probe_fault:
        .inst.n 0xdeff                  @ permanently undefined
        b       .
        .size   probe_fault, . - probe_fault

        .section .rodata.probe_restarts, "a"
        .align  2
        .global probe_restarts
probe_restarts:                         @ in ProbeRestart order
        .irp n, 0,1,2,3,4,5,6,7,8,48,255
        .word   probe_restart_thumb_\n
        .endr
        .word   probe_restart_arm_0x101
