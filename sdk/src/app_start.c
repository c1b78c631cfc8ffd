/*
 * Start-up of every application image: the header the app finder looks for,
 * and the entry it calls. The firmware runs no start-up code for an
 * application, and RAM keeps whatever the previous application left there,
 * so the entry sets up the application's variables at every start.
 */
#include <dorbo/dorbo.h>
#include <string.h>

/* Provided by app.ld. */
extern const AppHeader __dorbo_header;
extern const uint8_t __data_load[];
extern uint8_t __data_start[], __data_end[], __bss_start[], __bss_end[];
extern void (*const __init_array_start[])(void);
extern void (*const __init_array_end[])(void);

int32_t dorbo_app_start(const Panel* list, uint16_t* cell);

__attribute__((section(".dorbo.header"), used)) const AppHeader __dorbo_header = {
    {'D', 'O', 'R', 'B', 'O', 'A', 'P', 'P'}, 0, &__dorbo_header, dorbo_app_start, 0, dorbo_app_name,
};

int32_t dorbo_app_start(const Panel* list, uint16_t* cell) {
  memcpy(__data_start, __data_load, (size_t)(__data_end - __data_start));
  memset(__bss_start, 0, (size_t)(__bss_end - __bss_start));
  for (void (*const* ctor)(void) = __init_array_start; ctor != __init_array_end; ++ctor) (*ctor)();
  return dorbo_main(list, cell);
}
