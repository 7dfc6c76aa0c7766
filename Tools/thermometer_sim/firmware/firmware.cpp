#include "firmware_vectors.h"

#include <type_traits>

#include "startup_stm32f405vgtx.h"

namespace thermosim {

static_assert(std::is_same_v<ExceptionHandler, sim::Soc::Handler>);

FirmwareVectors firmware_vectors() { return {g_pfnVectors.handler, static_cast<int>(kVectorTableWords - 1)}; }

}  // namespace thermosim
