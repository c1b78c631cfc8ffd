/*
 * Speed kernels for dorbo-bench: loops that the emulator and bare Unicorn
 * run side by side, each called as a function (AAPCS) and returning when
 * its count of iterations is done.
 *
 *   uint32_t kernel_arith(uint32_t iterations)
 *     four ARM data-processing instructions a block, the last a branch back
 *   uint32_t kernel_store(uint32_t iterations, uint32_t* buffer)
 *     two word stores to RAM in each block of five ARM instructions
 *   uint32_t kernel_service(uint32_t iterations)
 *     one service call (V24_CharAvail) a block of three Thumb instructions
 *
 * The instruction counts per iteration are part of the contract: the bench
 * divides by them (KERNEL_*_INSNS).
 */
#include "kernels.h"

        .syntax unified
        .text

        .arm
        .global kernel_arith
        .type   kernel_arith, %function
kernel_arith:
        mov     r1, #0
        mov     r2, #1
1:      add     r1, r1, r2
        eor     r2, r2, r1, lsl #1
        subs    r0, r0, #1
        bne     1b
        mov     r0, r1
        bx      lr
        .size   kernel_arith, . - kernel_arith

        .global kernel_store
        .type   kernel_store, %function
kernel_store:
        mov     r2, #0
1:      str     r2, [r1]
        str     r2, [r1, #4]
        add     r2, r2, #1
        subs    r0, r0, #1
        bne     1b
        mov     r0, r2
        bx      lr
        .size   kernel_store, . - kernel_store

        .thumb
        .global kernel_service
        .thumb_func
        .type   kernel_service, %function
kernel_service:
        push    {r4, lr}
        movs    r4, r0
1:      svc     #KERNEL_SERVICE
        subs    r4, r4, #1
        bne     1b
        pop     {r4}
        pop     {r1}
        bx      r1
        .size   kernel_service, . - kernel_service
