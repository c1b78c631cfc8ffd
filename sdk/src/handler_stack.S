/*
 * Runs a panel handler on the application's own handler stack.
 *
 * The firmware calls an application's panel handlers from inside a service,
 * in supervisor mode, on its 256-byte supervisor stack. A handler that calls
 * a service nests a second service on top (four more words for the
 * dispatcher, and the firmware's frames), and a draw procedure that draws
 * text inside DispatchEvent needs more than the whole supervisor stack: the
 * overflow lands in the user stack below it and corrupts the frames there.
 * So the standard handlers of the SDK move to a stack of the application's
 * own before they call the firmware, and stay on it while handlers nest.
 *
 * void dorbo_on_handler_stack(const Panel* self, uint16_t* cell, PanelHandler fn)
 */
#include <dorbo/handler_stack.h>

        .syntax unified
        .arm
        .section .text.dorbo_on_handler_stack, "ax", %progbits
        .global dorbo_on_handler_stack
        .type   dorbo_on_handler_stack, %function
dorbo_on_handler_stack:
        ldr     r3, =dorbo_handler_stack_top
        ldr     r12, =dorbo_handler_stack
        cmp     sp, r12
        blo     1f
        cmp     sp, r3
        bhi     1f
        bx      r2                      @ already on it: a nested handler
1:      mov     r12, sp
        mov     sp, r3
        stmfd   sp!, {r12, lr}          @ the caller's stack and return
        mov     lr, pc
        bx      r2
        ldmfd   sp!, {r12, lr}
        mov     sp, r12
        bx      lr
        .ltorg
        .size   dorbo_on_handler_stack, . - dorbo_on_handler_stack

        .section .bss.dorbo_handler_stack, "aw", %nobits
        .align  3
        .global dorbo_handler_stack, dorbo_handler_stack_top
dorbo_handler_stack:
        .space  DORBO_HANDLER_STACK_SIZE
dorbo_handler_stack_top:
