// The memories of the STM32F405 that the emulated core maps and a target image is loaded into:
// flash (1 MiB at 0x08000000, aliased at 0, where the core boots from), SRAM1 and SRAM2 (128 KiB
// at 0x20000000) and the core-coupled memory (64 KiB at 0x10000000); and whether an image fits
// them, judged once where the image is read (the program at load time and for --check, and the
// core itself), so that an image that does not fit is refused in the same words before it runs.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "Sim/cpu/image/elf/elf_image.h"

namespace sim {

struct ChipMemory {
  const char* name;
  std::uint32_t base, size;
  std::uint64_t end() const { return std::uint64_t{base} + size; }
};

inline constexpr ChipMemory kFlashMemory{"flash", 0x0800'0000u, 0x10'0000u};
inline constexpr ChipMemory kFlashAliasMemory{"flash's alias at 0", 0, kFlashMemory.size};
inline constexpr ChipMemory kSramMemory{"SRAM", 0x2000'0000u, 0x2'0000u};
inline constexpr ChipMemory kCcmMemory{"CCM", 0x1000'0000u, 0x1'0000u};
inline constexpr ChipMemory kChipMemories[] = {kFlashMemory, kFlashAliasMemory, kSramMemory, kCcmMemory};

// Throws ElfError naming the image unless it has a loadable segment with content and each of its
// loadable segments lies wholly inside one of the memories, both where its content is loaded (the
// load address: flash for .data's initial values) and where the program uses it (the run address
// and the memory size: .data and .bss in SRAM): "FILE: segment at 0x30000000: lies outside flash
// (0x08000000, 1 MiB, aliased at 0), SRAM (...) and CCM (...): its 16 bytes of content are loaded
// there", "... lies outside SRAM (...): its 200000 bytes in memory run 68928 bytes past its end".
void check_fits_memory(const ElfImage& image);

// The memories as host memory, page-aligned for the emulator to map, zeroed at construction.
class ImageMemory {
 public:
  ImageMemory();
  std::uint8_t* flash() const { return flash_.get(); }
  std::uint8_t* sram() const { return sram_.get(); }
  std::uint8_t* ccm() const { return ccm_.get(); }
  // The bytes at [address, address + size) in flash, its alias, SRAM or CCM; null elsewhere.
  std::uint8_t* at(std::uint32_t address, std::uint32_t size) const;
  // SRAM or CCM only: where an exception frame or a busy wait's store can be.
  std::uint8_t* stack_at(std::uint32_t address, std::uint32_t size) const;

 private:
  struct Free {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  using Buffer = std::unique_ptr<std::uint8_t[], Free>;
  static Buffer buffer(std::uint32_t size);
  Buffer flash_, sram_, ccm_;
};

}  // namespace sim
