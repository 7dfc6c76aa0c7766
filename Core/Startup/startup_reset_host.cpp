// Reset entry on the host: a fresh process already has its stack, and its data is initialised,
// so loading the stack pointer and preparing RAM are left out; the rest of the sequence is the
// chip's (startup_run).
#include "startup_stm32f405vgtx.h"

extern "C" {

[[gnu::weak]] void Reset_Handler() { startup_run(); }

// The process's own start-up has run the static initialisers before the board resets the
// firmware; glibc has no function of this name.
void __libc_init_array() {}

}  // extern "C"
