// The system bus of the simulated board: decodes real addresses to the models mapped there.
// Word accesses only (the platform layer accesses every register as a 32-bit word).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Sim/kernel/events.h"
#include "Sim/kernel/scheduler.h"

namespace sim {

// A memory-mapped model. Offsets are from the model's base address, word aligned.
class Peripheral {
 public:
  virtual ~Peripheral() = default;
  virtual std::uint32_t read(std::uint32_t offset) = 0;
  virtual void write(std::uint32_t offset, std::uint32_t value) = 0;
  // The value read(offset) would give now, with none of a read's side effects: no flag cleared,
  // nothing consumed or armed, no step retried, no event, nothing scheduled, no line or pin
  // changed. What a debugger shows. A value computed from the time is computed at the current
  // cycle. A model's read() gives this value and then does what the read does.
  virtual std::uint32_t peek(std::uint32_t offset) const = 0;
  // Whether reading `offset` again, with nothing scheduled in between, gives the same value and
  // leaves the model as the first read left it. Not so for a counter computed from the time or a
  // register whose read consumes (a receive register). A busy wait that reads such a register is
  // never skipped.
  virtual bool read_is_repeatable(std::uint32_t /*offset*/) const { return true; }
};

// Thrown out of the firmware's call stack when the run must stop (a failed run); caught by the
// run harness.
struct RunFailure {
  std::string what;
};

// A bus clock gate: the model is clocked while every bit of `mask` is set in the enable register
// word `*enable` (an RCC xxxENR, see Rcc::ahb1_gate). Without a word the model is always clocked.
struct ClockGate {
  const std::uint32_t* enable = nullptr;
  std::uint32_t mask = 0;
  bool on() const { return enable == nullptr || (*enable & mask) == mask; }
};

// Hot path: an aligned access in the peripheral window (0x40000000..0x40024000) or the system
// control space (0xE000E000..0xE000F000) decodes in constant time through a table built by map(),
// and its clock gate is one load and a test. An access allocates nothing unless it is recorded
// as an event (unclaimed, misaligned, clock off).
class Bus {
 public:
  Bus(Scheduler& scheduler, EventLog& log) : scheduler_(scheduler), log_(log) {}

  // Maps `model` at [base, base + size). `clock`, when given, says whether the model's bus clock
  // is enabled: while it is off, writes are ignored, reads give 0 and the access is recorded as a
  // "clock-off" event. Where regions overlap, the one mapped first claims the address.
  void map(std::uint32_t base, std::uint32_t size, std::string name, Peripheral& model, ClockGate clock = {});

  std::uint32_t read(std::uint32_t address) {
    if (const Whole* w = whole_page(address)) return w->model->read(address - w->base);
    if (const Region* r = decode(address)) return r->model->read(address - r->base);
    return read_slow(address);
  }
  void write(std::uint32_t address, std::uint32_t value) {
    if (const Whole* w = whole_page(address)) {
      w->model->write(address - w->base, value);
      return;
    }
    if (const Region* r = decode(address)) {
      r->model->write(address - r->base, value);
      return;
    }
    write_slow(address, value);
  }

  // What the firmware would read at `address` now, without the read's side effects (see
  // Peripheral::peek): 0 where no model claims the word, for a misaligned address and while the
  // model's clock is off, and none of these is recorded as an event (a debugger's look is no
  // access of the firmware's).
  std::uint32_t peek(std::uint32_t address) const;
  // Whether a model claims the word at `address` (clocked or not); false for a misaligned address.
  bool mapped(std::uint32_t address) const { return claimed(address) != nullptr; }

  // Whether reading the register at `address` again gives what the first read gave (see
  // Peripheral::read_is_repeatable); true where no model is.
  bool read_is_repeatable(std::uint32_t address) const {
    const std::uint32_t word = address & ~3u;
    std::uint32_t page;
    const Region* r = page_of(word, page) ? in_page(page, word) : find_by_scan(word);
    return r == nullptr || r->model->read_is_repeatable(word - r->base);
  }

  // When strict, an access that no model claims (or a misaligned one) fails the run; otherwise it
  // is recorded as an "unclaimed" event and reads as 0.
  void set_strict(bool strict) { strict_ = strict; }

 private:
  struct Region {
    std::uint32_t base;
    std::uint32_t size;
    std::string name;
    Peripheral* model;
    ClockGate clock;
  };

  // The decode table: one entry per 1 KiB page of the two windows, the peripheral pages first,
  // brought up to date by map() for the pages the new region reaches.
  // An entry is 0 (nothing mapped), a region's index + 1 (the region claims the whole page), or
  // kSplit | k: the page is shared, and sub-table k gives the region index + 1 of each word.
  static constexpr std::uint32_t kPeriphBase = 0x4000'0000u, kPeriphSize = 0x2'4000u;
  static constexpr std::uint32_t kScsBase = 0xE000'E000u, kScsSize = 0x1000u;
  static constexpr std::uint32_t kPage = 0x400u, kWordsPerPage = kPage / 4;
  static constexpr std::uint32_t kPeriphPages = kPeriphSize / kPage;
  static constexpr std::uint32_t kPages = kPeriphPages + kScsSize / kPage;
  static constexpr std::uint16_t kSplit = 0x8000u;

  // The hottest path: a page that one region claims whole, its model and clock gate beside the
  // table (no region to look up); a gate without an enable word is an all-clear mask.
  struct Whole {
    Peripheral* model = nullptr;  // null: the page is empty or shared (decode() decides)
    const std::uint32_t* enable = &kNoGate;
    std::uint32_t base = 0;
    std::uint32_t mask = 0;
    std::uint64_t unused = 0;  // 32 bytes: an entry's index is a shift
  };
  static_assert(sizeof(Whole) == 32);
  static constexpr std::uint32_t kNoGate = 0;
  // The page's whole-page entry for a word-aligned address in the two windows when its clock is
  // on; null for everything else.
  const Whole* whole_page(std::uint32_t address) const {
    std::uint32_t page;
    if (!page_of(address, page) || (address & 3u) != 0) return nullptr;
    const Whole& w = whole_[page];
    return w.model != nullptr && (*w.enable & w.mask) == w.mask ? &w : nullptr;
  }
  // The hot path: the region of a word-aligned address in the two windows, through the table,
  // when its clock is on; null for everything else (the slow path decides).
  const Region* decode(std::uint32_t address) const {
    std::uint32_t page;
    if (!page_of(address, page) || (address & 3u) != 0) return nullptr;
    const Region* r = in_page(page, address);
    return r != nullptr && r->clock.on() ? r : nullptr;
  }
  // The table's page of an address in one of the two windows; false outside them.
  static bool page_of(std::uint32_t address, std::uint32_t& page) {
    if (address - kPeriphBase < kPeriphSize) {
      page = (address - kPeriphBase) / kPage;
    } else if (address - kScsBase < kScsSize) {
      page = kPeriphPages + (address - kScsBase) / kPage;
    } else {
      return false;
    }
    return true;
  }
  // The region of a word address in `page`, or null.
  const Region* in_page(std::uint32_t page, std::uint32_t address) const {
    std::uint16_t entry = pages_[page];
    if (entry & kSplit) entry = split_pages_[entry & ~kSplit][(address % kPage) / 4];
    return entry == 0 ? nullptr : &regions_[entry - 1u];
  }
  // Anything decode() does not pass: outside the windows, misaligned, unclaimed, unclocked.
  [[gnu::noinline]] std::uint32_t read_slow(std::uint32_t address);
  [[gnu::noinline]] void write_slow(std::uint32_t address, std::uint32_t value);
  const Region* find(std::uint32_t address) const;
  // The region that claims the word at a word-aligned `address`; null otherwise.
  const Region* claimed(std::uint32_t address) const { return (address & 3u) != 0 ? nullptr : find(address); }
  const Region* find_by_scan(std::uint32_t address) const;
  static std::uint32_t page_base(std::uint32_t page);
  void build_page(std::uint32_t page);  // the table's entry (and sub-table) of one page, from regions_
  // Records an access that is unclaimed, misaligned or to an unclocked model; false if so.
  [[gnu::cold]] bool admit(const Region* region, std::uint32_t address, bool write, std::uint32_t value);

  Scheduler& scheduler_;
  EventLog& log_;
  std::vector<Region> regions_;
  std::array<std::uint16_t, kPages> pages_{};
  std::array<Whole, kPages> whole_{};  // kept with pages_ by build_page()
  std::vector<std::array<std::uint16_t, kWordsPerPage>> split_pages_;
  bool strict_ = false;
};

}  // namespace sim
