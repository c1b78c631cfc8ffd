/*
 * Runs a panel handler in system mode, on the user stack.
 *
 * The firmware calls the handlers of an application's panels from inside a
 * service, in supervisor mode, on its 256-byte supervisor stack. Measured on
 * this firmware, drawing one string from a draw procedure reached through
 * DispatchEvent and the standard handlers needs about 300 bytes of it; the
 * overflow lands in the user stack below and corrupts the frames there. In
 * system mode a handler keeps the privileges and the masked interrupts of
 * the service but runs on the user stack, below the application's own
 * frames; only the services it calls use the supervisor stack.
 *
 * void dorbo_on_user_stack(const Panel* self, uint16_t* cell, PanelHandler fn)
 */
        .syntax unified
        .arm
        .section .text.dorbo_on_user_stack, "ax", %progbits
        .global dorbo_on_user_stack
        .type   dorbo_on_user_stack, %function
dorbo_on_user_stack:
        mrs     r3, cpsr
        and     r12, r3, #0x1F
        cmp     r12, #0x10              @ user mode: nothing to switch
        cmpne   r12, #0x1F              @ system mode: already there
        bxeq    r2
        stmfd   sp!, {r3, lr}           @ the services called below replace this mode's lr
        orr     r12, r3, #0x1F
        msr     cpsr_c, r12             @ system mode: the user's sp and lr
        stmfd   sp!, {r4, lr}
        mov     r4, r3                  @ the mode to return to
        mov     lr, pc
        bx      r2
        mov     r12, r4
        ldmfd   sp!, {r4, lr}
        msr     cpsr_c, r12             @ back, on the stack we left
        ldmfd   sp!, {r3, lr}
        bx      lr
        .size   dorbo_on_user_stack, . - dorbo_on_user_stack
