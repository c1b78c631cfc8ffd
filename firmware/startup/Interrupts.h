// The two vectored IRQ handlers (ARM state).
#pragma once
extern "C" {
void Timer0Service(void);
void Uart0TxService(void);
}
