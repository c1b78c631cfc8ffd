// Start-up module: restart record, processor modes, stacks and the entry points
// that library code and the service table reach.
#pragma once
#include <stdint.h>

namespace startup {
// Processor modes and status bits
constexpr uint32_t Mode_USER = 0x10, Mode_FIQ = 0x11, Mode_IRQ = 0x12, Mode_SUPERVISOR = 0x13,
                   Mode_ABORT = 0x17, Mode_UNDEF = 0x1B, Mode_SYSTEM = 0x1F;
constexpr uint32_t I_Bit = 0x80, F_Bit = 0x40, T_Bit = 0x20;

// Restart causes, ORed into Errors
constexpr uint32_t istKaltstart = 0x00;
constexpr uint32_t istWarmstart = 0x01;
constexpr uint32_t istRaise = 0x02;
constexpr uint32_t istPrefetchErr = 0x04;
constexpr uint32_t istUndefErr = 0x08;
constexpr uint32_t istWrongSwi = 0x10;
constexpr uint32_t istDabtErr = 0x20;
constexpr uint32_t istAbortMe = 0x80000000;

// Stack block below Top_Stack, from the top down
constexpr uint32_t Top_Stack = 0x4000EBF0;
constexpr uint32_t UNDEF_SS = 48, ABORT_SS = 16, FIQ_SS = 4, IRQ_SS = 128, SUPVI_SS = 256, USER_SS = 1024;
constexpr uint32_t Undef_Stack = Top_Stack;
constexpr uint32_t Abort_Stack = Undef_Stack - UNDEF_SS;
constexpr uint32_t FIQ_Stack = Abort_Stack - ABORT_SS;
constexpr uint32_t IRQ_Stack = FIQ_Stack - FIQ_SS;
constexpr uint32_t Supvi_Stack = IRQ_Stack - IRQ_SS;
constexpr uint32_t User_Stack = Supvi_Stack - SUPVI_SS;
constexpr uint32_t EndOfRam = User_Stack - USER_SS;
}  // namespace startup

extern "C" {
extern volatile uint32_t ErrAddr;  // return address recorded at the latest restart
extern volatile uint32_t Errors;   // OR of the causes since the last cold start
extern const char Manifest[];      // "Dorbo Base 0.02 (GCC)"

void Soft_Reset(void) __attribute__((noreturn));
void __raise(void) __attribute__((noreturn));
void abort_me(uint32_t code) __attribute__((noreturn));
void _sys_exit(void) __attribute__((noreturn));
void IRQ_HandlerDummy(void);
void SWI_Dead(void) __attribute__((noreturn));
}
