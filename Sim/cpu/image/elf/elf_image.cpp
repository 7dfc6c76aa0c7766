/*
 * Reads a linked 32-bit little-endian ARM ELF file and answers lookups in it by address or name.
 * load() vets the path and reads the file under a size cap; parse() then goes through the header,
 * program headers, sections and symbols, and throws ElfError at the first thing that does not
 * hold. Parser's field readers do not check bounds, so parse() checks each table or range before
 * reading from it. It also builds what the lookups need: by_name_ for symbol(), and functions_
 * with functions_max_end_ beside it for function_at(). A file without symbols still gives an
 * image.
 */
#include "Sim/cpu/image/elf/elf_image.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

namespace sim {

namespace {

// ELF32 layout and values (System V ABI, with the ARM supplement's machine number).
constexpr std::size_t kHeaderBytes = 52;         // Elf32_Ehdr
constexpr std::size_t kProgramHeaderBytes = 32;  // Elf32_Phdr
constexpr std::size_t kSectionHeaderBytes = 40;  // Elf32_Shdr
constexpr std::size_t kSymbolBytes = 16;         // Elf32_Sym
constexpr std::uint8_t kMagic[4] = {0x7F, 'E', 'L', 'F'};
constexpr std::size_t kIdentClass = 4;            // EI_CLASS
constexpr std::size_t kIdentData = 5;             // EI_DATA
constexpr std::uint8_t kClass32 = 1;              // ELFCLASS32
constexpr std::uint8_t kClass64 = 2;              // ELFCLASS64
constexpr std::uint8_t kDataLittle = 1;           // ELFDATA2LSB
constexpr std::uint8_t kDataBig = 2;              // ELFDATA2MSB
constexpr std::uint16_t kTypeRelocatable = 1;     // ET_REL
constexpr std::uint16_t kTypeExecutable = 2;      // ET_EXEC
constexpr std::uint16_t kTypeShared = 3;          // ET_DYN
constexpr std::uint16_t kMachineArm = 40;         // EM_ARM
constexpr std::uint32_t kSegmentLoad = 1;         // PT_LOAD
constexpr std::uint32_t kSectionSymbols = 2;      // SHT_SYMTAB
constexpr std::uint32_t kSectionStrings = 3;      // SHT_STRTAB
constexpr std::uint16_t kIndexUndefined = 0;      // SHN_UNDEF
constexpr std::uint16_t kIndexAbsolute = 0xFFF1;  // SHN_ABS
constexpr std::uint8_t kBindLocal = 0;            // STB_LOCAL
constexpr std::uint8_t kTypeFunction = 2;         // STT_FUNC
constexpr std::uint8_t kTypeSectionSym = 3;       // STT_SECTION
constexpr std::uint8_t kTypeFileSym = 4;          // STT_FILE
// One past the last 32-bit address, held in 64 bits so that a segment may end exactly at the top.
constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32;

std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%" PRIx64, value);
  return text;
}

// True when [offset, + size) lies within [0, total); no sum can wrap.
bool fits(std::uint64_t offset, std::uint64_t size, std::uint64_t total) {
  // The first test keeps the subtraction from wrapping. With a total of 100, offset 90 and size 20
  // fail because only 10 bytes are left; offset 100 with size 0 fits.
  return offset <= total && size <= total - offset;
}

// Type 2 has no case of its own, because parse() asks for a name only after finding that the type
// is not 2.
std::string type_name(std::uint16_t type) {
  switch (type) {
    case 0: return "no file type";
    case kTypeRelocatable: return "a relocatable object";
    case kTypeShared: return "a shared object";
    case 4: return "a core dump";
    default: return "an unknown type";
  }
}

// A view of the file's bytes and name, both owned by the caller, which must keep them alive while
// the parser is used.
class Parser {
 public:
  Parser(std::span<const std::uint8_t> bytes, std::string_view name) : bytes_(bytes), name_(name) {}

  // Being noreturn, it lets the checks in parse() go straight on to code that relies on what was
  // checked.
  [[noreturn]] void fail(const std::string& problem) const { throw ElfError(std::string(name_) + ": " + problem); }

  std::uint64_t size() const { return bytes_.size(); }

  // Little-endian fields assembled byte by byte, so neither alignment nor the host's byte order
  // matters. The caller has checked that the field lies inside the file.
  std::uint8_t u8(std::uint64_t offset) const { return bytes_[offset]; }
  std::uint16_t u16(std::uint64_t offset) const {
    return static_cast<std::uint16_t>(bytes_[offset] | (bytes_[offset + 1] << 8));
  }
  std::uint32_t u32(std::uint64_t offset) const {
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit. Bytes 34 12 00 08 give 0x08001234.
    return static_cast<std::uint32_t>(bytes_[offset]) | static_cast<std::uint32_t>(bytes_[offset + 1]) << 8 |
           static_cast<std::uint32_t>(bytes_[offset + 2]) << 16 | static_cast<std::uint32_t>(bytes_[offset + 3]) << 24;
  }
  std::span<const std::uint8_t> slice(std::uint64_t offset, std::uint64_t count) const {
    return bytes_.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(count));
  }

  // Fails unless the table of `count` entries of `entry_size` bytes at `offset` lies in the file.
  void require_table(std::string_view what, std::uint64_t offset, std::uint64_t count,
                     std::uint64_t entry_size) const {
    // The product cannot wrap in 64 bits for the callers here, whose count and entry size both
    // come from 16-bit header fields.
    if (!fits(offset, count * entry_size, size())) {
      fail("truncated: the " + std::string(what) + " (" + std::to_string(count) + " entries of " +
           std::to_string(entry_size) + " bytes at offset " + hex(offset) + ") runs past the end of the file (" +
           std::to_string(size()) + " bytes)");
    }
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::string_view name_;
};

}  // namespace

ElfImage ElfImage::load(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  // Tested before `error`, which may be set for a missing file as well, so that this case gets the
  // plainer message.
  if (status.type() == std::filesystem::file_type::not_found) throw ElfError(path + ": no such file");
  if (error) throw ElfError(path + ": cannot read: " + error.message());
  if (status.type() == std::filesystem::file_type::directory) throw ElfError(path + ": is a directory, not an image");
  // A pipe or a device could block the read or never end.
  if (status.type() != std::filesystem::file_type::regular) {
    throw ElfError(path + ": is not a regular file (a device, a pipe or a socket), not an image");
  }
  auto too_big = [&path](std::uint64_t bytes) {
    return ElfError(path + ": too big for a firmware image (" + std::to_string(bytes) + " bytes; at most " +
                    std::to_string(kMaxFileBytes) + " are read)");
  };
  // Refuses a large file before reading any of it. A failure to get the size is passed over here,
  // since the read loop applies the cap again.
  if (const std::uint64_t bytes = std::filesystem::file_size(path, error); !error && bytes > kMaxFileBytes) {
    throw too_big(bytes);
  }

  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  // Closes the file on every way out, exceptions included. unique_ptr does not call its deleter on
  // null, so a failed fopen never reaches fclose.
  const std::unique_ptr<std::FILE, Closer> file(std::fopen(path.c_str(), "rb"));
  if (!file) throw ElfError(path + ": cannot open: " + std::generic_category().message(errno));
  // Read in chunks up to one byte past the cap: a file that grew since is refused the same way.
  std::vector<std::uint8_t> bytes;
  constexpr std::size_t kChunk = 1u << 16;
  for (;;) {
    const std::size_t have = bytes.size();
    bytes.resize(have + kChunk);
    const std::size_t got = std::fread(bytes.data() + have, 1, kChunk, file.get());
    // Cut back to what was really read. A file of 100000 bytes arrives as 65536 and then 34464,
    // and the short second read ends the loop.
    bytes.resize(have + got);
    if (bytes.size() > kMaxFileBytes) throw too_big(bytes.size());
    if (got < kChunk) break;
  }
  // A short read means the end of the file or an error, and only ferror tells them apart; without
  // this a partly read file would go on to parse().
  if (std::ferror(file.get())) throw ElfError(path + ": cannot read: " + std::generic_category().message(errno));
  return parse(bytes, path);
}

ElfImage ElfImage::parse(std::span<const std::uint8_t> bytes, std::string_view name) {
  const Parser in(bytes, name);
  // The size is tested first so that memcmp stays inside the bytes. A short file that is no ELF at
  // all is reported as such, not as truncated.
  if (in.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
    in.fail("not an ELF file (it does not start with 0x7F 'E' 'L' 'F')");
  }
  // From here on the header fields can be read unchecked: the last one used, at offset 48, ends at
  // byte 50 of the 52.
  if (in.size() < kHeaderBytes) {
    in.fail("truncated: the ELF header needs " + std::to_string(kHeaderBytes) + " bytes, the file has " +
            std::to_string(in.size()));
  }
  // Class and data encoding are single bytes, readable in any ELF file. They are settled before
  // the wider fields, whose place and byte order depend on them.
  if (const std::uint8_t c = in.u8(kIdentClass); c != kClass32) {
    in.fail("not a 32-bit ELF file (class " + std::to_string(c) + (c == kClass64 ? ", 64-bit" : "") +
            "; an ARM image is class 1)");
  }
  if (const std::uint8_t d = in.u8(kIdentData); d != kDataLittle) {
    in.fail("not a little-endian ELF file (data encoding " + std::to_string(d) +
            (d == kDataBig ? ", big-endian" : "") + "; an ARM image is 1, little-endian)");
  }
  if (const std::uint16_t machine = in.u16(18); machine != kMachineArm) {  // e_machine
    in.fail("not an ARM image (machine " + std::to_string(machine) + ", expected " + std::to_string(kMachineArm) +
            ")");
  }
  if (const std::uint16_t type = in.u16(16); type != kTypeExecutable) {  // e_type
    in.fail("not an executable (type " + std::to_string(type) + ", " + type_name(type) +
            "; a linked image is type 2)");
  }

  ElfImage image;
  image.name_ = name;
  image.entry_ = in.u32(24);                   // e_entry
  const std::uint32_t ph_offset = in.u32(28);  // e_phoff
  const std::uint32_t sh_offset = in.u32(32);  // e_shoff
  const std::uint16_t ph_entry = in.u16(42);   // e_phentsize
  const std::uint16_t ph_count = in.u16(44);   // e_phnum
  const std::uint16_t sh_entry = in.u16(46);   // e_shentsize
  const std::uint16_t sh_count = in.u16(48);   // e_shnum

  if (ph_count > 0) {
    // A larger entry size is accepted: entries are stepped over by ph_entry, and only the first 32
    // bytes of each are used.
    if (ph_entry < kProgramHeaderBytes) {
      in.fail("program header entry size " + std::to_string(ph_entry) + " is smaller than a program header (" +
              std::to_string(kProgramHeaderBytes) + " bytes)");
    }
    in.require_table("program header table", ph_offset, ph_count, ph_entry);
  }
  for (std::uint32_t i = 0; i < ph_count; ++i) {
    // Computed in 64 bits, as are the section and symbol offsets below, so an offset near 4 GiB
    // cannot wrap back into the file.
    const std::uint64_t at = std::uint64_t{ph_offset} + std::uint64_t{i} * ph_entry;
    if (in.u32(at) != kSegmentLoad) continue;  // p_type
    const std::uint32_t offset = in.u32(at + 4);
    const std::uint32_t run_address = in.u32(at + 8);
    const std::uint32_t load_address = in.u32(at + 12);
    const std::uint32_t file_size = in.u32(at + 16);
    const std::uint32_t memory_size = in.u32(at + 20);
    const std::string segment = "segment " + std::to_string(i);
    // Memory beyond the file's content is the part that starts as zeros, so the memory size may be
    // larger but not smaller.
    if (file_size > memory_size) {
      in.fail(segment + "'s file size " + hex(file_size) + " exceeds its memory size " + hex(memory_size));
    }
    if (!fits(offset, file_size, in.size())) {
      in.fail("truncated: " + segment + "'s content (" + hex(file_size) + " bytes at offset " + hex(offset) +
              ") runs past the end of the file (" + std::to_string(in.size()) + " bytes)");
    }
    // The load range holds only the bytes in the file, while the run range also covers the zeroed
    // part, hence the two sizes.
    if (!fits(load_address, file_size, kAddressSpace) || !fits(run_address, memory_size, kAddressSpace)) {
      in.fail(segment + " (at " + hex(run_address) + ", loaded at " + hex(load_address) +
              ") runs past the end of the 32-bit address space");
    }
    // Every loadable segment is recorded here, but segments_ takes only those with content. One
    // with file size 0 and memory size 0x400 appears in loads_ alone.
    image.loads_.push_back({i, load_address, run_address, file_size, memory_size});
    if (file_size == 0) continue;
    const auto content = in.slice(offset, file_size);
    image.segments_.push_back({load_address, run_address, {content.begin(), content.end()}, memory_size});
  }

  // Sections are not needed to load an image, so a file without them is accepted and has no
  // symbols.
  if (sh_count == 0) return image;
  if (sh_entry < kSectionHeaderBytes) {
    in.fail("section header entry size " + std::to_string(sh_entry) + " is smaller than a section header (" +
            std::to_string(kSectionHeaderBytes) + " bytes)");
  }
  in.require_table("section header table", sh_offset, sh_count, sh_entry);
  auto section_at = [&](std::uint32_t index) { return std::uint64_t{sh_offset} + std::uint64_t{index} * sh_entry; };
  // Ends at the first symbol table section, or at sh_count when there is none.
  std::uint32_t symtab = 0;
  while (symtab < sh_count && in.u32(section_at(symtab) + 4) != kSectionSymbols) ++symtab;  // sh_type
  if (symtab == sh_count) return image;                                                     // stripped: no symbols

  const std::uint64_t sym_header = section_at(symtab);
  const std::uint32_t sym_offset = in.u32(sym_header + 16);  // sh_offset
  const std::uint32_t sym_size = in.u32(sym_header + 20);    // sh_size
  const std::uint32_t str_index = in.u32(sym_header + 24);   // sh_link
  const std::uint32_t sym_entry = in.u32(sym_header + 36);   // sh_entsize
  const std::string symbols = "the symbol table (section " + std::to_string(symtab) + ")";
  // Also rules out an entry size of 0, by which the symbol count below would be divided.
  if (sym_entry < kSymbolBytes) {
    in.fail(symbols + " has entry size " + std::to_string(sym_entry) + ", smaller than a symbol (" +
            std::to_string(kSymbolBytes) + " bytes)");
  }
  if (!fits(sym_offset, sym_size, in.size())) {
    in.fail("truncated: the symbol table (section " + std::to_string(symtab) + ": " + hex(sym_size) +
            " bytes at offset " + hex(sym_offset) + ") runs past the end of the file (" + std::to_string(in.size()) +
            " bytes)");
  }
  // The index comes from the file, so it is checked before section_at() turns it into an offset to
  // read from.
  if (str_index >= sh_count) {
    in.fail(symbols + " names string table section " + std::to_string(str_index) + ", out of range (" +
            std::to_string(sh_count) + " sections)");
  }
  const std::uint64_t str_header = section_at(str_index);
  if (const std::uint32_t type = in.u32(str_header + 4); type != kSectionStrings) {
    in.fail(symbols + "'s string table, section " + std::to_string(str_index) + ", is not a string table (type " +
            std::to_string(type) + ")");
  }
  const std::uint32_t str_offset = in.u32(str_header + 16);
  const std::uint32_t str_size = in.u32(str_header + 20);
  if (!fits(str_offset, str_size, in.size())) {
    in.fail("truncated: the symbol table's string table (section " + std::to_string(str_index) + ": " + hex(str_size) +
            " bytes at offset " + hex(str_offset) + ") runs past the end of the file (" + std::to_string(in.size()) +
            " bytes)");
  }
  const auto strings = in.slice(str_offset, str_size);

  // Rounds down: a 40-byte table of 16-byte entries gives 2 symbols, and the 8 bytes left over are
  // ignored.
  const std::uint32_t count = sym_size / sym_entry;
  std::vector<bool> global;  // per entry of symbols_: bound global or weak rather than local
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t at = std::uint64_t{sym_offset} + std::uint64_t{i} * sym_entry;
    const std::uint32_t name_offset = in.u32(at);   // st_name
    const std::uint8_t info = in.u8(at + 12);       // st_info: binding << 4 | type
    const std::uint16_t section = in.u16(at + 14);  // st_shndx
    // Checked for each entry, including those skipped further down, so one bad name offset refuses
    // the whole file.
    if (name_offset >= str_size) {
      in.fail("symbol " + std::to_string(i) + "'s name at " + hex(name_offset) + " lies outside its string table (" +
              hex(str_size) + " bytes)");
    }
    const auto rest = strings.subspan(name_offset);
    // The search for the terminating zero is bounded by the string table, so an unterminated last
    // name is refused instead of being read past the table.
    const void* end = std::memchr(rest.data(), 0, rest.size());
    if (end == nullptr) in.fail("symbol " + std::to_string(i) + "'s name runs past the end of its string table");
    const std::string_view sym_name(reinterpret_cast<const char*>(rest.data()),
                                    static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - rest.data()));
    const std::uint8_t type = info & 0x0F;
    // Mapping symbols ($a, $t, $d: where ARM code, Thumb code and data start) name nothing.
    if (section == kIndexUndefined || type == kTypeSectionSym || type == kTypeFileSym || sym_name.empty() ||
        sym_name.front() == '$') {
      continue;
    }
    // An info byte of 0x12 splits into binding 1 (global) and type 2 (function). Anything that is
    // not local counts as global here, weak symbols too.
    const bool is_global = (info >> 4) != kBindLocal;
    const std::size_t index = image.symbols_.size();
    image.symbols_.push_back(
        {std::string(sym_name), in.u32(at + 4), in.u32(at + 8), type == kTypeFunction, section == kIndexAbsolute});
    global.push_back(is_global);
    const auto [it, added] = image.by_name_.try_emplace(image.symbols_.back().name, index);
    // The first symbol of a name keeps it, unless it is local and a global one follows. With a
    // local `init` at index 3 and a global one at index 9, the name leads to 9, and a later local
    // `init` leaves it there.
    if (!added && is_global && !global[it->second]) it->second = index;
  }

  // A Thumb function's value has bit 0 set: 0x08000101 stands for code starting at 0x08000100. The
  // stored value keeps the bit; only the address comparisons drop it.
  auto start = [&image](std::size_t s) { return image.symbols_[s].value & ~std::uint32_t{1}; };
  auto end = [&](std::size_t s) { return std::uint64_t{start(s)} + image.symbols_[s].size; };
  for (std::size_t s = 0; s < image.symbols_.size(); ++s) {
    // A function of size 0 covers no address, so function_at() could never return it. It can still
    // be found by name.
    if (image.symbols_[s].function && image.symbols_[s].size > 0) image.functions_.push_back(s);
  }
  // Equal starts: global after local, and the earlier table entry after the later one, so that the
  // backward search meets the preferred one first.
  std::sort(image.functions_.begin(), image.functions_.end(), [&](std::size_t a, std::size_t b) -> bool {
    if (start(a) != start(b)) return start(a) < start(b);
    // Of a local entry 4 and a global entry 7 with the same start, 4 sorts first and 7 last, so
    // the walk from the end meets the global one first.
    if (global[a] != global[b]) return global[b];
    return a > b;
  });
  // A running maximum, needed because functions may nest or overlap: the last one to start need
  // not be the last to end. Entry i tells how far any function up to i reaches.
  std::uint64_t max_end = 0;
  for (const std::size_t s : image.functions_) {
    max_end = std::max(max_end, end(s));
    image.functions_max_end_.push_back(max_end);
  }
  return image;
}

std::optional<std::uint32_t> ElfImage::symbol(std::string_view name) const {
  const auto it = by_name_.find(name);
  if (it == by_name_.end()) return std::nullopt;
  // The value as the file gives it, so a Thumb function's address comes back with bit 0 set.
  return symbols_[it->second].value;
}

const ElfSymbol* ElfImage::function_at(std::uint32_t address) const {
  auto start = [this](std::size_t s) { return symbols_[s].value & ~std::uint32_t{1}; };
  // The entries starting at or below the address; of those, walk back from the last while some
  // entry at or before could still reach past the address.
  const auto after = std::upper_bound(functions_.begin(), functions_.end(), address,
                                      [&](std::uint32_t a, std::size_t s) { return a < start(s); });
  // With functions at 0x100 to 0x200 and 0x120 to 0x130, both maxima are 0x200. For 0x150 the walk
  // starts at the inner one, which ends too early, and goes on to the outer one, which is
  // returned. For 0x200 it stops at once, as no maximum lies above it.
  for (auto i = static_cast<std::size_t>(after - functions_.begin()); i > 0 && functions_max_end_[i - 1] > address;
       --i) {
    const ElfSymbol& candidate = symbols_[functions_[i - 1]];
    // The upper bound already ensures that the candidate starts at or below the address, so only
    // its end is tested. The pointer returned is into symbols_ and lives no longer than that does.
    if (std::uint64_t{start(functions_[i - 1])} + candidate.size > address) return &candidate;
  }
  return nullptr;
}

std::span<const std::uint8_t> ElfImage::bytes_at(std::uint32_t address, std::uint32_t size) const {
  for (const ElfSegment& segment : segments_) {
    // Comparing first keeps the subtraction from wrapping. The whole range must lie in the file
    // content of one segment, by load address: a range that runs on into the next segment, or into
    // the zeroed part, gives an empty span.
    if (address >= segment.load_address && fits(address - segment.load_address, size, segment.bytes.size())) {
      return std::span<const std::uint8_t>(segment.bytes).subspan(address - segment.load_address, size);
    }
  }
  return {};
}

}  // namespace sim
