// Register map of the LPC2220 blocks and external banks that the firmware uses.
// Names follow the chip's user manual.
#pragma once
#include <stdint.h>

namespace lpc {

// System control block
constexpr uint32_t PLLCON = 0xE01FC080;
constexpr uint32_t PLLCFG = 0xE01FC084;
constexpr uint32_t PLLSTAT = 0xE01FC088;
constexpr uint32_t PLLFEED = 0xE01FC08C;
constexpr uint32_t VPBDIV = 0xE01FC100;
constexpr uint32_t SCS = 0xE01FC1A0;

// Pin connect block
constexpr uint32_t PINSEL0 = 0xE002C000;
constexpr uint32_t PINSEL1 = 0xE002C004;
constexpr uint32_t PINSEL2 = 0xE002C014;

// External memory controller
constexpr uint32_t BCFG0 = 0xFFE00000;
constexpr uint32_t BCFG1 = 0xFFE00004;
constexpr uint32_t BCFG2 = 0xFFE00008;
constexpr uint32_t BCFG3 = 0xFFE0000C;

// Legacy GPIO (ports 0-3 pins; ports 2 and 3 are driven here)
constexpr uint32_t IO0PIN = 0xE0028000;
constexpr uint32_t IO1PIN = 0xE0028010;
constexpr uint32_t IO2PIN = 0xE0028020;
constexpr uint32_t IO2SET = 0xE0028024;
constexpr uint32_t IO2DIR = 0xE0028028;
constexpr uint32_t IO2CLR = 0xE002802C;
constexpr uint32_t IO3PIN = 0xE0028030;
constexpr uint32_t IO3SET = 0xE0028034;
constexpr uint32_t IO3DIR = 0xE0028038;
constexpr uint32_t IO3CLR = 0xE002803C;

// Fast GPIO (ports 0 and 1, after SCS selects them)
constexpr uint32_t FIO0DIR = 0x3FFFC000;
constexpr uint32_t FIO0MASK = 0x3FFFC010;
constexpr uint32_t FIO0PIN = 0x3FFFC014;
constexpr uint32_t FIO0SET = 0x3FFFC018;
constexpr uint32_t FIO0CLR = 0x3FFFC01C;
constexpr uint32_t FIO1DIR = 0x3FFFC020;
constexpr uint32_t FIO1MASK = 0x3FFFC030;
constexpr uint32_t FIO1PIN = 0x3FFFC034;
constexpr uint32_t FIO1SET = 0x3FFFC038;
constexpr uint32_t FIO1CLR = 0x3FFFC03C;

// Vectored interrupt controller
constexpr uint32_t VICIRQStatus = 0xFFFFF000;
constexpr uint32_t VICIntSelect = 0xFFFFF00C;
constexpr uint32_t VICIntEnable = 0xFFFFF010;
constexpr uint32_t VICIntEnClr = 0xFFFFF014;
constexpr uint32_t VICSoftInt = 0xFFFFF018;
constexpr uint32_t VICSoftIntClear = 0xFFFFF01C;
constexpr uint32_t VICVectAddr = 0xFFFFF030;
constexpr uint32_t VICDefVectAddr = 0xFFFFF034;
constexpr uint32_t VICVectAddr0 = 0xFFFFF100;  // + 4 * slot
constexpr uint32_t VICVectCntl0 = 0xFFFFF200;  // + 4 * slot
constexpr uint32_t VICVectAddr10 = VICVectAddr0 + 4 * 10;
constexpr uint32_t VICVectCntl10 = VICVectCntl0 + 4 * 10;
constexpr uint32_t VICVectAddr11 = VICVectAddr0 + 4 * 11;
constexpr uint32_t VICVectCntl11 = VICVectCntl0 + 4 * 11;
constexpr uint32_t VIC_SLOT_ENABLE = 0x20;
constexpr uint32_t VIC_CH_TIMER0 = 4;
constexpr uint32_t VIC_CH_UART0 = 6;

// Timer 0
constexpr uint32_t T0IR = 0xE0004000;
constexpr uint32_t T0TCR = 0xE0004004;
constexpr uint32_t T0TC = 0xE0004008;
constexpr uint32_t T0PR = 0xE000400C;
constexpr uint32_t T0MCR = 0xE0004014;
constexpr uint32_t T0MR0 = 0xE0004018;

// UART0
constexpr uint32_t U0RBR = 0xE000C000;
constexpr uint32_t U0THR = 0xE000C000;
constexpr uint32_t U0DLL = 0xE000C000;
constexpr uint32_t U0IER = 0xE000C004;
constexpr uint32_t U0DLM = 0xE000C004;
constexpr uint32_t U0IIR = 0xE000C008;
constexpr uint32_t U0FCR = 0xE000C008;
constexpr uint32_t U0LCR = 0xE000C00C;
constexpr uint32_t U0LSR = 0xE000C014;
constexpr uint32_t U0FDR = 0xE000C028;
constexpr uint32_t U0LSR_RDR = 0x01;   // a received byte waits
constexpr uint32_t U0LSR_THRE = 0x20;  // transmit holding register empty

// ADC
constexpr uint32_t ADCR = 0xE0034000;
constexpr uint32_t ADDR0 = 0xE0034010;  // + 4 * input
constexpr uint32_t ADC_RESULT_SHIFT = 6;
constexpr uint32_t ADC_RESULT_MASK = 0x3FF;

// External banks
constexpr uint32_t CS_Area0 = 0x80000000;  // firmware flash
constexpr uint32_t CS_Area1 = 0x81000000;  // LCD controller
constexpr uint32_t CS_Area2 = 0x82000000;  // second flash
constexpr uint32_t CS_Area3 = 0x83000000;
constexpr uint32_t LCD_CMD = 0x81000000;
constexpr uint32_t LCD_DATA = 0x81000003;

// On-chip RAM
constexpr uint32_t StartOfRam = 0x40000000;
constexpr uint32_t Top_Ram = 0x40010000;

}  // namespace lpc
