// The firmware's target image as the emulated core loads it: an ELF32 little-endian ARM executable,
// read into its loadable segments, its entry point and its symbol table.
//
// Parsing takes any bytes: a file that is not such an image, or whose headers, tables or segments
// lie outside it, throws ElfError naming the file and the problem; nothing else is ever thrown for
// bad bytes (fields are read unaligned, every offset and size is checked before use).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// The message names the file and the problem ("build/x.elf: not an ELF file ...").
struct ElfError : std::runtime_error {
  using runtime_error::runtime_error;
};

// A PT_LOAD program header with file content.
struct ElfSegment {
  std::uint32_t load_address;       // p_paddr: where the bytes are at power-on (flash for .data's initial values)
  std::uint32_t run_address;        // p_vaddr: where the program uses them
  std::vector<std::uint8_t> bytes;  // the p_filesz bytes of file content
  std::uint32_t memory_size;        // p_memsz, at least bytes.size() (the rest is zero-filled at run time)
};

// A PT_LOAD program header as linked, also one without file content (.bss, the stack's reserve).
struct ElfLoad {
  std::uint32_t index;         // in the program header table
  std::uint32_t load_address;  // p_paddr
  std::uint32_t run_address;   // p_vaddr
  std::uint32_t file_size;     // p_filesz
  std::uint32_t memory_size;   // p_memsz
};

// A defined symbol of the image's symbol table (undefined, section and file symbols are left out).
struct ElfSymbol {
  std::string name;
  std::uint32_t value;  // st_value as linked: a Thumb function's address has bit 0 set
  std::uint32_t size;   // st_size in bytes
  bool function;        // STT_FUNC
  bool absolute;        // SHN_ABS: a number the linker script defines, not an address in a section
};

class ElfImage {
 public:
  // Largest file read: the chip's whole flash is 1 MiB, an image with debug information a few.
  static constexpr std::uint64_t kMaxFileBytes = 64u << 20;

  // Reads and parses the file at `path`; the messages name it as given.
  static ElfImage load(const std::string& path);
  // Parses an image in memory; `name` is the file's name in messages.
  static ElfImage parse(std::span<const std::uint8_t> bytes, std::string_view name);

  // e_entry, with the Thumb bit as linked.
  std::uint32_t entry() const { return entry_; }
  // The PT_LOAD segments with file content, in the order of the program header table.
  const std::vector<ElfSegment>& segments() const { return segments_; }
  // Every PT_LOAD header, in the order of the table.
  const std::vector<ElfLoad>& loads() const { return loads_; }
  // The file's name as given to load() or parse(), for messages.
  const std::string& name() const { return name_; }

  // The value of a defined symbol ("_estack", the absolute "_Min_Stack_Size", "__sbrk_heap_end").
  // Where several share the name, a global or weak one wins over local ones, then the first in the
  // table.
  std::optional<std::uint32_t> symbol(std::string_view name) const;
  // The function symbol whose range [value & ~1, + size) holds `address`, or null. Where ranges
  // overlap, the one starting last (innermost) wins, then a global or weak one over a local one.
  const ElfSymbol* function_at(std::uint32_t address) const;

  // The image's bytes at the load addresses [address, + size), for reading code and the vector
  // table; an empty span when the range is not wholly inside one segment's file content. The span
  // lives as long as this image.
  std::span<const std::uint8_t> bytes_at(std::uint32_t address, std::uint32_t size) const;

 private:
  std::string name_;
  std::uint32_t entry_ = 0;
  std::vector<ElfSegment> segments_;
  std::vector<ElfLoad> loads_;
  std::vector<ElfSymbol> symbols_;
  std::map<std::string, std::size_t, std::less<>> by_name_;  // index into symbols_
  // Function symbols of non-zero size, by start address (the preferred of equal starts last), and
  // the largest end among each entry and those before it, which bounds the search backwards.
  std::vector<std::size_t> functions_;
  std::vector<std::uint64_t> functions_max_end_;
};

}  // namespace sim
