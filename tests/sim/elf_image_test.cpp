// The target image's reader: the firmware image the target preset builds, a small hand-made image
// whose every field is known, the same image broken one field at a time, and seeded random damage
// to the real image, which must only ever be refused with ElfError.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Sim/cpu/image/elf/elf_image.h"
#include "Sim/cpu/image/image_memory.h"

namespace {

using ::testing::StartsWith;

// Assembles the word from single bytes, lowest first, so the result does not depend on the host's
// byte order. Nothing checks the range: offset + 3 must lie inside the span, which is why callers
// assert a size first.
std::uint32_t word_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(bytes[offset]) | static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[offset + 2]) << 16 | static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

// Overwrites bytes that already exist and never grows the vector, so offset + 1 must be below its
// size.
void put16(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<std::uint8_t>(value);
  bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Stores the lowest byte first, the inverse of word_at: 0x08000009 at offset 24 becomes 09 00 00
// 08 in bytes 24 to 27.
void put32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

// ---- The real image ----

// Call after checking that the file exists (kBuildTargetFirst).
const sim::ElfImage& real_image() {
  // The function-local static is loaded on the first call and then shared by the tests as a const
  // object. If load throws, the static stays uninitialised and the next call tries again.
  static const sim::ElfImage image = sim::ElfImage::load(THERMO_TARGET_IMAGE);
  return image;
}

// Adjacent string literals are joined at compile time, so THERMO_TARGET_IMAGE has to be defined as
// a quoted literal and not as an expression.
constexpr const char* kBuildTargetFirst = "no target image at " THERMO_TARGET_IMAGE
                                          ": build the target preset first (cmake --preset target && "
                                          "cmake --build --preset target)";

// Reads the raw file, without the parser, into a vector the caller may damage. A file that cannot
// be opened gives an empty vector, not an exception.
std::vector<std::uint8_t> real_image_bytes() {
  std::ifstream in(THERMO_TARGET_IMAGE, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The end constants are exclusive: kFlashEnd is 0x08100000, the first address after flash, so a
// range that ends exactly there still fits.
constexpr std::uint32_t kFlash = 0x0800'0000, kFlashEnd = kFlash + (1u << 20);  // 1 MiB
// kSramEnd works out as 0x20020000, the same value the vector table test expects for the initial
// stack pointer.
constexpr std::uint32_t kSram = 0x2000'0000, kSramEnd = kSram + (128u << 10);   // SRAM1 and SRAM2, 128 KiB

TEST(RealImage, its_segments_sit_in_flash_and_its_data_runs_in_sram) {
  ASSERT_TRUE(std::filesystem::exists(THERMO_TARGET_IMAGE)) << kBuildTargetFirst;
  const auto& segments = real_image().segments();
  // Has to stop the test here, because front() on an empty container is undefined.
  ASSERT_FALSE(segments.empty());
  EXPECT_EQ(segments.front().load_address, kFlash) << "the vector table starts the flash";
  EXPECT_EQ(segments.front().run_address, kFlash);
  bool data_in_sram = false;
  for (const auto& s : segments) {
    EXPECT_GE(s.load_address, kFlash);
    EXPECT_LE(s.load_address + s.bytes.size(), kFlashEnd) << "every initial byte is in flash at power-on";
    EXPECT_GE(s.memory_size, s.bytes.size());
    // The run address alone decides the branch. A segment run in CCM at 0x10000000 is below kSram
    // and so takes the else branch, which demands equal load and run addresses; placing
    // initialised data there means changing this test.
    if (s.run_address >= kSram) {
      data_in_sram = true;
      EXPECT_LE(s.run_address + s.memory_size, kSramEnd);
      EXPECT_NE(s.load_address, s.run_address) << ".data's initial values are copied from flash";
    } else {
      EXPECT_EQ(s.load_address, s.run_address) << "code and constants run where they are stored";
    }
  }
  EXPECT_TRUE(data_in_sram) << "the firmware has initialised data";
  // Asks the simulator's own memory check the same question as the loop above; it reports a
  // segment that does not fit by throwing ElfError.
  EXPECT_NO_THROW(sim::check_fits_memory(real_image()));
}

TEST(RealImage, the_vector_table_holds_the_stack_top_and_the_entry_the_symbols_name) {
  ASSERT_TRUE(std::filesystem::exists(THERMO_TARGET_IMAGE)) << kBuildTargetFirst;
  const auto& image = real_image();
  // symbol() returns an optional, and comparing it with a plain value makes a missing symbol a
  // failed expectation instead of a bad dereference. The value is one past the last SRAM byte,
  // since an ARM push lowers SP before it stores.
  EXPECT_EQ(image.symbol("_estack"), 0x2002'0000u) << "the top of the 128 KiB of SRAM (the linker script)";
  EXPECT_EQ(image.symbol("_Min_Stack_Size"), 0x400u) << "an absolute symbol of the linker script";
  const auto heap_end = image.symbol("__sbrk_heap_end");
  // The optional is dereferenced just below, so an absent symbol must end the test here.
  ASSERT_TRUE(heap_end.has_value());
  EXPECT_GE(*heap_end, kSram);
  EXPECT_LT(*heap_end, kSramEnd);

  EXPECT_EQ(image.symbol("Reset_Handler"), image.entry());
  // Bit 0 of a code address selects Thumb state on ARM and is not part of the location: an entry
  // of 0x08000009 means code at 0x08000008.
  EXPECT_EQ(image.entry() & 1u, 1u) << "a Thumb address";
  const auto vectors = image.bytes_at(kFlash, 8);
  // bytes_at answers with an empty span when it has no such range, and word_at does not check
  // bounds, so the size must be settled before the two reads.
  ASSERT_EQ(vectors.size(), 8u);
  EXPECT_EQ(word_at(vectors, 0), 0x2002'0000u) << "initial SP";
  EXPECT_EQ(word_at(vectors, 4), image.entry()) << "reset vector";
  // The entry is passed with its Thumb bit still set, so this also relies on function_at accepting
  // an odd address.
  const auto* reset = image.function_at(image.entry());
  ASSERT_NE(reset, nullptr);
  EXPECT_EQ(reset->name, "Reset_Handler");
}

TEST(RealImage, function_at_finds_a_function_from_any_address_inside_it) {
  ASSERT_TRUE(std::filesystem::exists(THERMO_TARGET_IMAGE)) << kBuildTargetFirst;
  const auto& image = real_image();
  const auto value = image.symbol("HAL_Delay");
  ASSERT_TRUE(value.has_value());
  // Clears the Thumb bit to get the address of the first code byte. Without this, start + size - 1
  // further down would already be one byte past the function.
  const std::uint32_t start = *value & ~1u;
  const auto* at_start = image.function_at(start);
  ASSERT_NE(at_start, nullptr);
  EXPECT_EQ(at_start->name, "HAL_Delay");
  EXPECT_TRUE(at_start->function);
  EXPECT_FALSE(at_start->absolute);
  // Guarantees that start + 4 is still inside the function; with a size of 4 it would be the first
  // byte after it.
  ASSERT_GT(at_start->size, 4u);
  const auto* inside = image.function_at(start + 4);
  ASSERT_NE(inside, nullptr);
  EXPECT_EQ(inside->name, "HAL_Delay");
  const auto* last = image.function_at(start + at_start->size - 1);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->name, "HAL_Delay");
  // What follows depends on the linker: another function, or padding that belongs to none. Both
  // answers are accepted, as long as the name is no longer HAL_Delay.
  const auto* past = image.function_at(start + at_start->size);
  EXPECT_TRUE(past == nullptr || past->name != "HAL_Delay");
  EXPECT_FALSE(image.bytes_at(start, at_start->size).empty()) << "its code is in the image";
}

// Random damage where the parser looks (the headers, the section table) and anywhere, plus cut
// files: each parse either succeeds or throws ElfError, and the sanitizers see no fault.
TEST(RealImage, random_damage_is_refused_with_an_error_or_parses) {
  ASSERT_TRUE(std::filesystem::exists(THERMO_TARGET_IMAGE)) << kBuildTargetFirst;
  std::vector<std::uint8_t> bytes = real_image_bytes();
  // 52 bytes is the size of a 32-bit ELF header, so the read of the word at offset 32 below stays
  // inside the vector.
  ASSERT_GT(bytes.size(), 52u);
  // An untouched copy from which each round's edits are undone, so that damage does not pile up
  // from round to round.
  const std::vector<std::uint8_t> original = bytes;
  const std::size_t sections = word_at(bytes, 32);  // e_shoff
  // Keeps bytes.size() - sections above zero; it is a divisor in the modulo that picks a place in
  // the section headers.
  ASSERT_LT(sections, bytes.size());
  // All choices below come from this one generator, so adding, removing or reordering a draw
  // changes all the damage after it, and with it the case a known round number stands for.
  std::mt19937 random(20240611);  // NOLINT(cert-msc51-cpp): a fixed seed, so that a failure repeats
  int parsed = 0, refused = 0;
  for (int round = 0; round < 400; ++round) {
    std::vector<std::size_t> touched;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      std::size_t at = 0;
      switch (random() % 3) {
        case 0: at = random() % 0x100; break;                                 // ELF and program headers
        case 1: at = sections + random() % (bytes.size() - sections); break;  // section headers
        default: at = random() % bytes.size(); break;
      }
      // Mostly boundary values: zero, a full low byte, all bits set and the sign bit, which
      // provoke empty, wrapping and huge sizes. The random entry is drawn each time the array is
      // built, even when another entry is then picked.
      const std::uint32_t kinds[] = {0u, 0xFFu, 0xFFFF'FFFFu, 0x8000'0000u, static_cast<std::uint32_t>(random())};
      const std::uint32_t value = kinds[random() % 5];
      // One byte or a whole word. With width 1 only the lowest byte of the value is written, so
      // 0x80000000 writes 0x00 and 0xFFFFFFFF writes 0xFF.
      const std::size_t width = random() % 2 == 0 ? 1 : 4;
      // The bound on at + i matters for an edit that starts in the last three bytes of the file:
      // it is shortened instead of writing past the vector.
      for (std::size_t i = 0; i < width && at + i < bytes.size(); ++i) {
        touched.push_back(at + i);
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
      }
    }
    // About one round in eight also cuts the file, possibly down to nothing. The cut is only a
    // shorter span handed to parse; the vector keeps its length, so the repair below stays simple.
    const std::size_t length = random() % 8 == 0 ? random() % bytes.size() : bytes.size();
    // Only ElfError is caught. Any other exception, such as std::bad_alloc from an unchecked size,
    // leaves the test body and fails the test.
    try {
      (void)sim::ElfImage::parse(std::span(bytes).first(length), "damaged.elf");
      ++parsed;
    } catch (const sim::ElfError& e) {
      EXPECT_THAT(e.what(), StartsWith("damaged.elf: "));
      ++refused;
    }
    // Edits may overlap, so an index can be listed twice. That does no harm, because the value
    // comes from the original and not from a record of what was overwritten.
    for (const std::size_t at : touched) bytes[at] = original[at];
  }
  // Both counters must move; otherwise a parser that accepts everything, or refuses everything,
  // would pass the loop unnoticed.
  EXPECT_GT(parsed, 0) << "some damage is harmless (in code, in debug information)";
  EXPECT_GT(refused, 0) << "some damage breaks the headers";
}

// ---- A small hand-made image ----
//
//   0x000  ELF header
//   0x034  4 program headers: code (LOAD), a non-LOAD one, data (LOAD, loaded in flash, run in
//          SRAM), a LOAD without file content (like the heap and stack reserve)
//   0x100  code segment, 16 bytes at 0x08000000: SP, reset vector, reset (4 bytes), helper (4 bytes)
//   0x110  data segment, 4 bytes
//   0x120  string table (46 bytes)
//   0x150  symbol table, 8 symbols
//   0x1D0  3 section headers: null, the symbol table, the string table
constexpr std::size_t kProgramHeaders = 0x34, kCode = 0x100, kData = 0x110, kStrings = 0x120, kSymbols = 0x150,
                      kSections = 0x1D0, kTinySize = kSections + 3 * 40;
// The leading NUL gives offset 0 the empty name, as ELF requires. No name may start with a digit
// from 0 to 7 here, since it would be read as part of the octal escape before it.
constexpr char kStringTable[] = "\0reset\0helper\0twin\0_Min_Stack_Size\0missing\0$t";  // 46 bytes with the last NUL
// Byte offsets into kStringTable, to be recounted whenever a name changes. For example, reset
// takes bytes 1 to 5 and its NUL byte 6, so helper starts at 7.
constexpr std::uint32_t kReset = 1, kHelper = 7, kTwin = 14, kMinStack = 19, kMissing = 35, kMapping = 43;
// sizeof counts the NUL the compiler appends, giving 46, or 0x2E, the size that appears in the
// expected error messages.
constexpr std::uint32_t kStringTableSize = sizeof kStringTable;
// The strings end at 0x14E and the symbols begin at 0x150, so only two spare bytes remain; a
// longer name would run into the symbol table.
static_assert(kStrings + kStringTableSize <= kSymbols);

// Offsets of fields the broken cases change.
constexpr std::size_t phdr_at(int i) { return kProgramHeaders + 32 * static_cast<std::size_t>(i); }
// Section 2, the string table, has its header at 0x1D0 + 80 = 0x220.
constexpr std::size_t shdr_at(int i) { return kSections + 40 * static_cast<std::size_t>(i); }
// Symbol 7 starts at 0x1C0 and ends at 0x1D0, exactly where the section headers begin, so a ninth
// symbol needs kSections moved.
constexpr std::size_t sym_at(int i) { return kSymbols + 16 * static_cast<std::size_t>(i); }

// Builds a fresh image on each call and returns it by value, so a case can damage its copy without
// affecting the next one.
std::vector<std::uint8_t> tiny_image() {
  // The zero fill is part of the content: it supplies the null section, the null symbol 0 and the
  // header fields that are not written below.
  std::vector<std::uint8_t> b(kTinySize, 0);
  const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};  // 32-bit, little-endian, version 1
  std::copy(std::begin(ident), std::end(ident), b.begin());
  put16(b, 16, 2);            // e_type: executable
  put16(b, 18, 40);           // e_machine: ARM
  put32(b, 20, 1);            // e_version
  put32(b, 24, 0x0800'0009);  // e_entry: reset, Thumb
  put32(b, 28, kProgramHeaders);
  put32(b, 32, kSections);
  put16(b, 40, 52);  // e_ehsize
  put16(b, 42, 32);  // e_phentsize
  put16(b, 44, 4);   // e_phnum
  put16(b, 46, 40);  // e_shentsize
  put16(b, 48, 3);   // e_shnum
  put16(b, 50, 0);   // e_shstrndx: no section names

  // Arguments follow the order of the fields in a 32-bit program header. The last two, flags and
  // alignment at +24 and +28, stay zero.
  auto segment = [&b](int i, std::uint32_t type, std::uint32_t offset, std::uint32_t vaddr, std::uint32_t paddr,
                      std::uint32_t filesz, std::uint32_t memsz) {
    const std::size_t at = phdr_at(i);
    put32(b, at, type);
    put32(b, at + 4, offset);
    put32(b, at + 8, vaddr);
    put32(b, at + 12, paddr);
    put32(b, at + 16, filesz);
    put32(b, at + 20, memsz);
  };
  segment(0, 1, kCode, 0x0800'0000, 0x0800'0000, 16, 16);
  segment(1, 0x7000'0001, kCode, 0x0800'0000, 0x0800'0000, 8, 8);  // PT_ARM_EXIDX: not loaded on its own
  // 4 bytes in the file but 8 in memory, so the upper 4 are zero-filled. The load address follows
  // directly on the 16 bytes of code, which lets a later case ask for a range across two adjacent
  // segments.
  segment(2, 1, kData, 0x2000'0000, 0x0800'0010, 4, 8);
  // Runs right after the 8 bytes of data and has no file bytes, so it shows up in loads() but not
  // in segments().
  segment(3, 1, kData + 4, 0x2000'0008, 0x0800'0014, 0, 0x100);

  put32(b, kCode, 0x2000'0800);       // initial SP
  put32(b, kCode + 4, 0x0800'0009);   // reset vector
  put32(b, kCode + 8, 0xE7FE'E7FE);   // reset: b . ; b .
  // The word is stored lowest byte first, so the half-word BF00 (nop) comes first in memory and
  // 4770 (bx lr) second.
  put32(b, kCode + 12, 0x4770'BF00);  // helper: nop ; bx lr
  put32(b, kData, 0xCAFE'F00D);
  std::copy(std::begin(kStringTable), std::end(kStringTable), b.begin() + kStrings);

  // Writes one 16-byte symbol entry. Byte 13, st_other, is skipped and stays zero.
  auto symbol = [&b](int i, std::uint32_t name, std::uint32_t value, std::uint32_t size, std::uint8_t info,
                     std::uint16_t section) {
    const std::size_t at = sym_at(i);
    put32(b, at, name);
    put32(b, at + 4, value);
    put32(b, at + 8, size);
    b[at + 12] = info;
    put16(b, at + 14, section);
  };
  // st_info: binding << 4 | type; bindings 0 local, 1 global; types 0 none, 1 object, 2 function.
  symbol(1, kReset, 0x0800'0009, 4, 0x12, 1);
  symbol(2, kHelper, 0x0800'000D, 4, 0x02, 1);
  // The local one is placed first, so a lookup that returned the first match would answer 1 and
  // fail the test.
  symbol(3, kTwin, 1, 4, 0x01, 2);  // a local and a global of the same name: the global wins
  symbol(4, kTwin, 2, 4, 0x11, 2);
  symbol(5, kMinStack, 0x400, 0, 0x10, 0xFFF1);  // absolute
  symbol(6, kMissing, 0, 0, 0x10, 0);            // undefined
  symbol(7, kMapping, 0x0800'0008, 0, 0x00, 1);  // Thumb code starts here

  // Writes only the fields given; name, flags, address, info and alignment stay zero. For the
  // symbol table, link is the index of the section that holds its names.
  auto section = [&b](int i, std::uint32_t type, std::uint32_t offset, std::uint32_t size, std::uint32_t link,
                      std::uint32_t entsize) {
    const std::size_t at = shdr_at(i);
    put32(b, at + 4, type);
    put32(b, at + 16, offset);
    put32(b, at + 20, size);
    put32(b, at + 24, link);
    put32(b, at + 36, entsize);
  };
  // Link 2 points at the string table section written next. The size covers all 8 entries, the
  // null symbol included.
  section(1, 2, kSymbols, 8 * 16, 2, 16);
  section(2, 3, kStrings, kStringTableSize, 0, 0);
  return b;
}

TEST(TinyImage, every_field_reads_back_as_written) {
  const auto bytes = tiny_image();
  const auto image = sim::ElfImage::parse(bytes, "tiny.elf");
  EXPECT_EQ(image.entry(), 0x0800'0009u);
  ASSERT_EQ(image.segments().size(), 2u) << "the non-LOAD header and the empty segment are left out";
  const auto& code = image.segments()[0];
  EXPECT_EQ(code.load_address, 0x0800'0000u);
  EXPECT_EQ(code.run_address, 0x0800'0000u);
  EXPECT_EQ(code.memory_size, 16u);
  EXPECT_EQ(code.bytes, std::vector<std::uint8_t>(bytes.begin() + kCode, bytes.begin() + kCode + 16));
  const auto& data = image.segments()[1];
  EXPECT_EQ(data.load_address, 0x0800'0010u);
  EXPECT_EQ(data.run_address, 0x2000'0000u);
  EXPECT_EQ(data.memory_size, 8u);
  // 0xCAFEF00D as it lies in the file, lowest byte first.
  EXPECT_EQ(data.bytes, (std::vector<std::uint8_t>{0x0D, 0xF0, 0xFE, 0xCA}));
  ASSERT_EQ(image.loads().size(), 3u) << "every LOAD header, the one without content too";
  // index is the position in the program header table, not in loads(): the non-LOAD header 1 is
  // skipped, so the third entry has index 3. Error messages number segments the same way.
  EXPECT_EQ(image.loads()[2].index, 3u);
  EXPECT_EQ(image.loads()[2].run_address, 0x2000'0008u);
  EXPECT_EQ(image.loads()[2].file_size, 0u);
  EXPECT_EQ(image.loads()[2].memory_size, 0x100u);
  EXPECT_EQ(image.name(), "tiny.elf");

  EXPECT_EQ(image.symbol("reset"), 0x0800'0009u);
  EXPECT_EQ(image.symbol("twin"), 2u) << "the global one";
  EXPECT_EQ(image.symbol("_Min_Stack_Size"), 0x400u);
  EXPECT_EQ(image.symbol("missing"), std::nullopt) << "undefined";
  EXPECT_EQ(image.symbol("$t"), std::nullopt) << "a mapping symbol";
  // The null symbol has name offset 0, the empty string, and must not be found under it.
  EXPECT_EQ(image.symbol(""), std::nullopt);
}

TEST(TinyImage, function_at_covers_each_function_from_its_first_to_its_last_byte) {
  const auto bytes = tiny_image();
  const auto image = sim::ElfImage::parse(bytes, "tiny.elf");
  struct Case {
    std::uint32_t address;
    const char* function;  // null: none
    const char* why;
  };
  // The addresses sit on both sides of each boundary: reset covers 0x08000008 to 0x0800000B and
  // helper 0x0800000C to 0x0800000F.
  const Case kCases[] = {
      {0x0800'0000, nullptr, "the vector table is data"},
      {0x0800'0007, nullptr, "one byte before reset"},
      {0x0800'0008, "reset", "reset's first byte: its value with the Thumb bit cleared"},
      {0x0800'0009, "reset", "the Thumb address itself"},
      {0x0800'000B, "reset", "reset's last byte"},
      {0x0800'000C, "helper", "the next function, a local one"},
      {0x0800'000F, "helper", "helper's last byte"},
      {0x0800'0010, nullptr, "past the last function"},
      {0xFFFF'FFFF, nullptr, "the top of the address space"},
  };
  for (const auto& c : kCases) {
    const auto* found = image.function_at(c.address);
    if (c.function == nullptr) {
      EXPECT_EQ(found, nullptr) << c.why;
    } else {
      // found is dereferenced next, so a null ends the whole test and leaves the remaining cases
      // unchecked.
      ASSERT_NE(found, nullptr) << c.why;
      EXPECT_EQ(found->name, c.function) << c.why;
      EXPECT_TRUE(found->function);
    }
  }
}

TEST(TinyImage, bytes_at_gives_a_load_address_range_inside_one_segment) {
  const auto bytes = tiny_image();
  const auto image = sim::ElfImage::parse(bytes, "tiny.elf");
  struct Case {
    std::uint32_t address, size;
    // Zero can stand for none because file offset 0 holds the ELF header and no segment's content
    // starts there.
    std::size_t file_offset;  // where the bytes are in the file; 0: none
    const char* why;
  };
  // Ranges are judged by file content, not memory size: the data segment loads 4 bytes at
  // 0x08000010, so 4 bytes from 0x08000012 would end at 0x16, past its end at 0x14. The last case
  // would wrap to address 1 in 32-bit arithmetic.
  const Case kCases[] = {
      {0x0800'0000, 16, kCode, "the whole code segment"},
      {0x0800'0008, 8, kCode + 8, "the code's tail"},
      {0x0800'0010, 4, kData, ".data's initial values, at their load address"},
      {0x0800'000C, 8, 0, "straddles two segments, even adjacent ones"},
      {0x0800'0000, 17, 0, "one byte past the code segment"},
      {0x0800'0012, 4, 0, "past the data's file content (the rest is zero-filled memory)"},
      {0x2000'0000, 4, 0, "a run address is not a load address"},
      {0x07FF'FFFF, 2, 0, "starts below the image"},
      {0xFFFF'FFFF, 2, 0, "wraps the address space"},
  };
  for (const auto& c : kCases) {
    const auto found = image.bytes_at(c.address, c.size);
    if (c.file_offset == 0) {
      EXPECT_TRUE(found.empty()) << c.why;
    } else {
      // std::equal takes its length from found, so a wrong size must stop the test before the
      // comparison can read past the file bytes.
      ASSERT_EQ(found.size(), c.size) << c.why;
      EXPECT_TRUE(std::equal(found.begin(), found.end(), bytes.begin() + static_cast<std::ptrdiff_t>(c.file_offset)))
          << c.why;
    }
  }
}

TEST(TinyImage, each_broken_field_is_refused_naming_the_file_and_the_problem) {
  using Bytes = std::vector<std::uint8_t>;
  struct Case {
    const char* why;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*damage)(Bytes&);
    // Only the beginning of the message after the file name, so a case may leave out the variable
    // or longer tail.
    const char* message;
  };
  // The wrapping cases catch sums done in 32 bits: a program header table of 128 bytes at
  // 0xFFFFFFF0 would seem to end at 0x70, well inside the file. Other cases sit right at a limit,
  // such as name offset 0x2E in a table of 0x2E bytes, or a string table one byte short, which
  // cuts off the NUL of the last name.
  const Case kCases[] = {
      {"empty file", [](Bytes& b) { b.clear(); }, "not an ELF file"},
      {"wrong magic", [](Bytes& b) { b[3] = 'G'; }, "not an ELF file"},
      {"cut inside the ELF header", [](Bytes& b) { b.resize(40); },
       "truncated: the ELF header needs 52 bytes, the file has 40"},
      {"64-bit", [](Bytes& b) { b[4] = 2; }, "not a 32-bit ELF file (class 2, 64-bit"},
      {"big-endian", [](Bytes& b) { b[5] = 2; }, "not a little-endian ELF file (data encoding 2, big-endian"},
      {"x86-64", [](Bytes& b) { put16(b, 18, 62); }, "not an ARM image (machine 62, expected 40)"},
      {"object file", [](Bytes& b) { put16(b, 16, 1); }, "not an executable (type 1, a relocatable object"},
      {"program headers past the end", [](Bytes& b) { put32(b, 28, kTinySize - 64); },
       "truncated: the program header table (4 entries of 32 bytes at offset 0x208) runs past the end of the file "
       "(584 bytes)"},
      {"program header offset wrapping", [](Bytes& b) { put32(b, 28, 0xFFFF'FFF0); },
       "truncated: the program header table (4 entries of 32 bytes at offset 0xfffffff0)"},
      {"short program header entries", [](Bytes& b) { put16(b, 42, 16); },
       "program header entry size 16 is smaller than a program header (32 bytes)"},
      {"segment content past the end", [](Bytes& b) { put32(b, phdr_at(2) + 4, kTinySize - 2); },
       "truncated: segment 2's content (0x4 bytes at offset 0x246) runs past the end of the file (584 bytes)"},
      {"segment size wrapping the offset",
       [](Bytes& b) {
         // File size and memory size are raised together; with the file size alone, the rule that
         // it may not exceed the memory size would be broken too, and the case would no longer
         // test one problem.
         put32(b, phdr_at(0) + 16, 0xFFFF'FFFF);
         put32(b, phdr_at(0) + 20, 0xFFFF'FFFF);
       },
       "truncated: segment 0's content (0xffffffff bytes at offset 0x100)"},
      {"file size over memory size", [](Bytes& b) { put32(b, phdr_at(2) + 20, 2); },
       "segment 2's file size 0x4 exceeds its memory size 0x2"},
      {"memory past 0xFFFFFFFF", [](Bytes& b) { put32(b, phdr_at(3) + 8, 0xFFFF'FF80); },
       "segment 3 (at 0xffffff80, loaded at 0x8000014) runs past the end of the 32-bit address space"},
      {"section headers past the end", [](Bytes& b) { put32(b, 32, kTinySize - 40); },
       "truncated: the section header table (3 entries of 40 bytes at offset 0x220)"},
      {"short section header entries", [](Bytes& b) { put16(b, 46, 20); },
       "section header entry size 20 is smaller than a section header (40 bytes)"},
      {"symbols past the end", [](Bytes& b) { put32(b, shdr_at(1) + 20, 0x1000); },
       "truncated: the symbol table (section 1: 0x1000 bytes at offset 0x150) runs past the end of the file"},
      {"symbol entry size zero", [](Bytes& b) { put32(b, shdr_at(1) + 36, 0); },
       "the symbol table (section 1) has entry size 0, smaller than a symbol (16 bytes)"},
      {"string table index out of range", [](Bytes& b) { put32(b, shdr_at(1) + 24, 9); },
       "the symbol table (section 1) names string table section 9, out of range (3 sections)"},
      {"string table link to a non-string section", [](Bytes& b) { put32(b, shdr_at(1) + 24, 1); },
       "the symbol table (section 1)'s string table, section 1, is not a string table (type 2)"},
      {"string table past the end", [](Bytes& b) { put32(b, shdr_at(2) + 16, kTinySize - 8); },
       "truncated: the symbol table's string table (section 2: 0x2e bytes at offset 0x240) runs past the end of "
       "the file"},
      {"string table size wrapping its offset", [](Bytes& b) { put32(b, shdr_at(2) + 20, 0xFFFF'FFFF); },
       "truncated: the symbol table's string table (section 2: 0xffffffff bytes at offset 0x120)"},
      {"symbol name outside its string table", [](Bytes& b) { put32(b, sym_at(4), 0x2E); },
       "symbol 4's name at 0x2e lies outside its string table (0x2e bytes)"},
      {"last name not terminated", [](Bytes& b) { put32(b, shdr_at(2) + 20, kStringTableSize - 1); },
       "symbol 7's name runs past the end of its string table"},
  };
  for (const auto& c : kCases) {
    // Starts from an intact image each time, so a refusal can only come from this case's own
    // damage.
    Bytes bytes = tiny_image();
    c.damage(bytes);
    try {
      (void)sim::ElfImage::parse(bytes, "tiny.elf");
      // Reached only when parse did not throw. Without it, an accepted broken image would pass
      // silently.
      ADD_FAILURE() << c.why << ": parsed";
    } catch (const sim::ElfError& e) {
      EXPECT_THAT(e.what(), StartsWith(std::string("tiny.elf: ") + c.message)) << c.why;
    }
  }
}

TEST(TinyImage, fits_the_chips_memory_only_where_each_segment_lies_inside_one_memory) {
  using Bytes = std::vector<std::uint8_t>;
  // Segment 0: the code (16 bytes at 0x08000000); 2: .data (4 bytes loaded at 0x08000010, 8 used at
  // 0x20000000); 3: .bss (0x100 bytes at 0x20000008).
  const std::string kAll =
      "lies outside flash (0x08000000, 1 MiB, aliased at 0), SRAM (0x20000000, 128 KiB) and CCM (0x10000000, "
      "64 KiB): ";
  struct Case {
    const char* why;
    void (*change)(Bytes&);
    // A std::string and not a const char*, because several messages are put together at run time
    // from kAll.
    std::string message;  // empty: it fits
  };
  // In a program header, +8 is the run address, +12 the load address, +16 the file size and +20
  // the memory size. The fitting cases end exactly on a limit: .bss of 0x20000 - 8 bytes from
  // 0x20000008 ends at 0x20020000, while 8 bytes more is refused. Code at 0x080FFFF8 with 16 bytes
  // ends at 0x08100008, hence the 8 bytes in its message.
  const Case kCases[] = {
      {"as made", [](Bytes&) {}, ""},
      {"code at the flash alias", [](Bytes& b) { put32(b, phdr_at(0) + 12, 0); }, ""},
      {"the last 16 bytes of flash", [](Bytes& b) { put32(b, phdr_at(0) + 12, 0x080F'FFF0); }, ""},
      {"data in CCM", [](Bytes& b) { put32(b, phdr_at(2) + 8, 0x1000'FFF8); }, ""},
      {"all of SRAM in use", [](Bytes& b) { put32(b, phdr_at(3) + 20, 0x2'0000 - 8); }, ""},
      {"code outside every memory",
       [](Bytes& b) {
         // Run and load address move together, so the segment still runs where it is stored and
         // the message carries no remark about initial values for another address.
         put32(b, phdr_at(0) + 8, 0x3000'0000);
         put32(b, phdr_at(0) + 12, 0x3000'0000);
       },
       "segment at 0x30000000: " + kAll + "its 16 bytes of content are loaded there"},
      {"code past the end of flash", [](Bytes& b) { put32(b, phdr_at(0) + 12, 0x080F'FFF8); },
       "segment at 0x080FFFF8: lies outside flash (0x08000000, 1 MiB, aliased at 0): its 16 bytes of content run 8 "
       "bytes past its end at 0x08100000"},
      {"code past the end of the alias", [](Bytes& b) { put32(b, phdr_at(0) + 12, 0x000F'FFFC); },
       "segment at 0x000FFFFC: lies outside flash's alias at 0 (1 MiB): its 16 bytes of content run 12 bytes past "
       "its end at 0x00100000"},
      {".data's initial values outside memory", [](Bytes& b) { put32(b, phdr_at(2) + 12, 0x6000'0000); },
       "segment at 0x60000000: " + kAll +
           "its 4 bytes of content (the initial values for 0x20000000) are loaded there"},
      {".data run outside memory", [](Bytes& b) { put32(b, phdr_at(2) + 8, 0x4000'0000); },
       "segment at 0x40000000: " + kAll + "the program uses its 8 bytes in memory there"},
      {".bss larger than SRAM", [](Bytes& b) { put32(b, phdr_at(3) + 20, 0x2'0000); },
       "segment at 0x20000008: lies outside SRAM (0x20000000, 128 KiB): its 131072 bytes in memory run 8 bytes past "
       "its end at 0x20020000"},
      {"no loadable segment",
       [](Bytes& b) {
         // Header 1 is not a LOAD one to begin with, so changing these three leaves none.
         for (int i : {0, 2, 3}) put32(b, phdr_at(i), 4);  // PT_NOTE
       },
       "has no loadable segment with content (no PT_LOAD program header with file bytes): nothing to load into "
       "flash"},
      {"only a segment without content",
       [](Bytes& b) {
         // With a count of 1, the data and .bss headers are still in the file but are no longer
         // read.
         put16(b, 44, 1);  // e_phnum: the code's header alone, its content taken away
         put32(b, phdr_at(0) + 16, 0);
       },
       "has no loadable segment with content"},
  };
  for (const auto& c : kCases) {
    Bytes bytes = tiny_image();
    c.change(bytes);
    // Stands outside the try on purpose of the distinction: each changed image must parse, and an
    // ElfError thrown here fails the test instead of passing for a memory refusal.
    const auto image = sim::ElfImage::parse(bytes, "tiny.elf");
    if (c.message.empty()) {
      EXPECT_NO_THROW(sim::check_fits_memory(image)) << c.why;
      continue;
    }
    try {
      sim::check_fits_memory(image);
      ADD_FAILURE() << c.why << ": fits";
    } catch (const sim::ElfError& e) {
      EXPECT_THAT(e.what(), StartsWith("tiny.elf: " + c.message)) << c.why;
    }
  }
}

// ---- Files ----

class ElfFile : public ::testing::Test {
 protected:
  // The process id and the test name make the directory distinct, so tests running in parallel
  // processes do not delete each other's files.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("elf-image-test-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A directory left by an earlier run that was killed can have the same name if the process id
    // comes round again.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  // Runs after a failed ASSERT in the test body as well, so the pipe and the large file do not
  // stay behind.
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const char* name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
};

TEST_F(ElfFile, a_file_that_cannot_be_an_image_is_refused_before_it_is_read) {
  std::filesystem::create_directories(dir_ / "dir");
  // The temporary stream closes at the end of the statement, leaving an empty file for
  // resize_file, which needs an existing one.
  std::ofstream(path("large")) << "";
  // One byte over the limit, the smallest size that must be refused: 67108864 + 1 gives the
  // 67108865 in the expected message.
  std::filesystem::resize_file(path("large"), sim::ElfImage::kMaxFileBytes + 1);  // sparse: nothing written
  // Opening a pipe for reading blocks until a writer appears, and there is none here, so load has
  // to look at the file type before it opens the file, or this test hangs.
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  struct Case {
    std::string path, message;
  };
  const Case kCases[] = {
      {path("absent.elf"), path("absent.elf") + ": no such file"},
      {path("dir"), path("dir") + ": is a directory, not an image"},
      {path("fifo"), path("fifo") + ": is not a regular file (a device, a pipe or a socket), not an image"},
      {path("large"), path("large") + ": too big for a firmware image (67108865 bytes; at most 67108864 are read)"},
  };
  for (const auto& c : kCases) {
    try {
      (void)sim::ElfImage::load(c.path);
      ADD_FAILURE() << c.path << ": loaded";
    } catch (const sim::ElfError& e) {
      // Compares the whole message, not just its start; the std::string operand makes this a
      // comparison of text and not of pointers.
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

TEST_F(ElfFile, a_written_image_loads_as_it_parses) {
  const auto bytes = tiny_image();
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete when load reads it. A named stream would need closing first.
  std::ofstream(path("tiny.elf"), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  const auto image = sim::ElfImage::load(path("tiny.elf"));
  EXPECT_EQ(image.entry(), 0x0800'0009u);
  EXPECT_EQ(image.segments().size(), 2u);
  // At 13 bytes the text is also shorter than an ELF header, yet the expected message is about the
  // format: the magic is judged before the length.
  std::ofstream(path("text.elf")) << "not an image\n";
  try {
    (void)sim::ElfImage::load(path("text.elf"));
    ADD_FAILURE() << "a text file loaded";
  } catch (const sim::ElfError& e) {
    EXPECT_THAT(e.what(), StartsWith(path("text.elf") + ": not an ELF file"));
  }
}

}  // namespace
