/*
 * Judges whether an image's segments fit the chip's memories, and holds those memories as zeroed
 * host buffers. The check works on addresses alone and throws at the first segment that does not
 * fit, its message put together by the helpers below. Lookups turn a chip address range into a
 * host pointer, or null unless one memory holds the whole range.
 */
#include "Sim/cpu/image/image_memory.h"

#include <cstring>
#include <new>
#include <string>

#include "Sim/kernel/events.h"

namespace sim {

namespace {

std::string size_text(std::uint32_t size) {
  if (size % (1u << 20) == 0) return std::to_string(size >> 20) + " MiB";
  return std::to_string(size >> 10) + " KiB";
}

std::string described(const ChipMemory& memory) {
  // The alias's name already gives its address, so only the size follows.
  if (memory.base == kFlashAliasMemory.base) return std::string(memory.name) + " (" + size_text(memory.size) + ")";
  return std::string(memory.name) + " (" + hex32(memory.base) + ", " + size_text(memory.size) +
         (memory.base == kFlashMemory.base ? ", aliased at 0)" : ")");
}

// "flash (0x08000000, 1 MiB, aliased at 0), SRAM (0x20000000, 128 KiB) and CCM (0x10000000, 64 KiB)"
std::string every_memory() {
  return described(kFlashMemory) + ", " + described(kSramMemory) + " and " + described(kCcmMemory);
}

// What is wrong with [address, + size) as a place in the chip's memories, or empty when it lies in
// one; `bytes` says what the bytes are ("16 bytes of content"), `there` what happens there.
std::string outside(std::uint32_t address, std::uint32_t size, const std::string& bytes, const std::string& there) {
  std::string problem = "segment at " + hex32(address) + ": lies outside ";
  for (const ChipMemory& memory : kChipMemories) {
    // The start address alone picks the memory; a segment starting exactly at a memory's end is
    // not in it.
    if (address < memory.base || address >= memory.end()) continue;
    // In 64 bits, so a segment near the top of the address space cannot wrap round and seem to
    // fit. For CCM, 32 bytes at 0x1000FFF0 end at 0x10010010, 16 past its end.
    const std::uint64_t end = std::uint64_t{address} + size;
    if (end <= memory.end()) return {};
    problem += described(memory);
    problem += ": its ";
    problem += bytes;
    problem += " run " + std::to_string(end - memory.end()) + " bytes past its end at ";
    problem += hex32(static_cast<std::uint32_t>(memory.end()));
    return problem;
  }
  problem += every_memory();
  problem += ": ";
  problem += there;
  return problem;
}

}  // namespace

void check_fits_memory(const ElfImage& image) {
  bool content = false;
  for (const ElfLoad& load : image.loads()) {
    std::string problem;
    // A segment without file bytes, such as .bss, loads nothing, so its load address is not
    // judged.
    if (load.file_size > 0) {
      content = true;
      const std::string bytes = std::to_string(load.file_size) + " bytes of content";
      const std::string initial =
          load.load_address == load.run_address ? "" : " (the initial values for " + hex32(load.run_address) + ")";
      std::string there = "its " + bytes;
      there += initial;
      there += " are loaded there";
      problem = outside(load.load_address, load.file_size, bytes, there);
    }
    // The run address is judged only once the load address has passed, so the error names one
    // problem.
    if (problem.empty() && load.memory_size > 0) {
      const std::string bytes = std::to_string(load.memory_size) + " bytes in memory";
      problem = outside(load.run_address, load.memory_size, bytes, "the program uses its " + bytes + " there");
    }
    if (!problem.empty()) throw ElfError(image.name() + ": " + problem);
  }
  if (!content) {
    throw ElfError(image.name() +
                   ": has no loadable segment with content (no PT_LOAD program header with file "
                   "bytes): nothing to load into flash");
  }
}

// `size` must be a multiple of 4096 for aligned_alloc, as the three chip sizes are; Free releases
// the block with std::free.
ImageMemory::Buffer ImageMemory::buffer(std::uint32_t size) {
  // Page-aligned: the emulator maps these pages as the chip's memory.
  Buffer p(static_cast<std::uint8_t*>(std::aligned_alloc(4096, size)));
  if (!p) throw std::bad_alloc();
  // aligned_alloc leaves the bytes indeterminate.
  std::memset(p.get(), 0, size);
  return p;
}

ImageMemory::ImageMemory()
    : flash_(buffer(kFlashMemory.size)), sram_(buffer(kSramMemory.size)), ccm_(buffer(kCcmMemory.size)) {}

std::uint8_t* ImageMemory::at(std::uint32_t address, std::uint32_t size) const {
  auto inside = [&](std::uint32_t base, std::uint32_t length) {
    // Compares against the room left instead of adding address and size, which could wrap in 32
    // bits. For SRAM, 8 bytes at 0x2001FFFC are refused: the offset is 0x1FFFC and only 4 bytes
    // remain.
    return address >= base && address - base <= length && size <= length - (address - base);
  };
  if (inside(kFlashMemory.base, kFlashMemory.size)) return flash_.get() + (address - kFlashMemory.base);
  // The alias has no buffer of its own: both addresses reach the same flash bytes.
  if (inside(0, kFlashMemory.size)) return flash_.get() + address;
  if (inside(kSramMemory.base, kSramMemory.size)) return sram_.get() + (address - kSramMemory.base);
  if (inside(kCcmMemory.base, kCcmMemory.size)) return ccm_.get() + (address - kCcmMemory.base);
  return nullptr;
}

// The same wrap-free test as at(), but a flash or alias address gives null.
std::uint8_t* ImageMemory::stack_at(std::uint32_t address, std::uint32_t size) const {
  constexpr std::uint32_t kSramBase = kSramMemory.base, kSramSize = kSramMemory.size;
  constexpr std::uint32_t kCcmBase = kCcmMemory.base, kCcmSize = kCcmMemory.size;
  if (address >= kSramBase && address - kSramBase <= kSramSize && size <= kSramSize - (address - kSramBase)) {
    return sram_.get() + (address - kSramBase);
  }
  if (address >= kCcmBase && address - kCcmBase <= kCcmSize && size <= kCcmSize - (address - kCcmBase)) {
    return ccm_.get() + (address - kCcmBase);
  }
  return nullptr;
}

}  // namespace sim
