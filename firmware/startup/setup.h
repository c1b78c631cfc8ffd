/*
 * Declares the hardware set-up that main runs before anything else.
 */
#pragma once
extern "C" void setup(void);
