/*
 * Hands the simulator pointers into the linked firmware's vector table and font, leaving out word
 * 0 so that handlers[0] serves exception 1.
 */
#include "firmware/firmware.h"

#include <type_traits>

#include "OLED_fonts.h"
#include "startup_stm32f405vgtx.h"

namespace thermosim {

static_assert(std::is_same_v<ExceptionHandler, sim::HostCore::Handler>);

FirmwareVectors firmware_vectors() { return {g_pfnVectors.handler, static_cast<int>(kVectorTableWords - 1)}; }

sim::FontTable firmware_font() { return {Font_11x18.data, Font_11x18.FontWidth, Font_11x18.FontHeight}; }

}  // namespace thermosim
