// System initialisation before the static initialisers, the core clock variable and the
// prescaler tables of the platform's clock code.
#include "system_stm32f4xx.h"

#include <cstddef>
#include <cstdint>

#include "startup_stm32f405vgtx.h"
#include "stm32f4xx_hal.h"
#include "system_barrier.h"

namespace {

// Offset of g_pfnVectors from the start of flash. VTOR needs the table aligned to its size
// rounded up to a power of two, at least 128 words: 98 words give 512 bytes.
constexpr std::uint32_t VECT_TAB_OFFSET = 0x00u;
constexpr std::uint32_t vector_table_alignment() {
  std::uint32_t words = 128u;
  while (words < kVectorTableWords) {
    words = words * 2u;
  }
  return words * 4u;
}
static_assert(VECT_TAB_OFFSET % vector_table_alignment() == 0u);

constexpr std::uint32_t kFpuFullAccess = SCB_CPACR_CP10_FULL | SCB_CPACR_CP11_FULL;
static_assert(kFpuFullAccess == 0x00F0'0000u, "CPACR bits 20 ... 23");

// RCC_CFGR (RM0090 7.3.3): the dividers that the HPRE codes 0 ... 15 and the PPRE1/PPRE2 codes
// 0 ... 7 select. The tables below hold their base-2 logarithms, the right-shift for each code.
constexpr std::uint32_t kAhbDivider[16] = {1, 1, 1, 1, 1, 1, 1, 1, 2, 4, 8, 16, 64, 128, 256, 512};
constexpr std::uint32_t kApbDivider[8] = {1, 1, 1, 1, 2, 4, 8, 16};

template <std::size_t N>
constexpr bool shifts_match_dividers(const std::uint8_t (&shift)[N], const std::uint32_t (&divider)[N]) {
  for (std::size_t code = 0; code < N; ++code) {
    if ((1u << shift[code]) != divider[code]) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" {

std::uint32_t SystemCoreClock = 16'000'000u;  // HSI; the clock set-up writes what it selects

// constexpr after the header's extern declarations: constant, with external linkage.
constexpr std::uint8_t AHBPrescTable[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 6, 7, 8, 9};
constexpr std::uint8_t APBPrescTable[8] = {0, 0, 0, 0, 1, 2, 3, 4};

void SystemInit() {
  // Full access to CP10 and CP11, the floating-point unit; the other coprocessor bits stay.
  const std::uint32_t cpacr = SCB->CPACR;
  SCB->CPACR = cpacr | kFpuFullAccess;
  // The unit is usable once the write has completed and the pipeline is refetched.
  system_barrier();
  SCB->VTOR = FLASH_BASE + VECT_TAB_OFFSET;
}

}  // extern "C"

static_assert(shifts_match_dividers(AHBPrescTable, kAhbDivider));
static_assert(shifts_match_dividers(APBPrescTable, kApbDivider));
