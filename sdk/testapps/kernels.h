/* What the bench needs to know of kernels.S besides its symbols. */
#pragma once

#define KERNEL_ARITH_INSNS 4 /* instructions an iteration */
#define KERNEL_STORE_INSNS 5
#define KERNEL_SERVICE 40 /* V24_CharAvail: reads one count, no side effect */
