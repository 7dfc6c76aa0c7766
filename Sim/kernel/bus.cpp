/*
 * Finds which mapped model answers an address and forwards word accesses to it as offsets from the
 * region's base. Mapping does the slow work: it fills a table with one entry per page, holding 0
 * for no region, a region's index plus 1, or kSplit with a sub-table number. A slow read or write
 * then runs find(), tests alignment and clock, and calls admit() only when a test fails.
 */
#include "Sim/kernel/bus.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace sim {

void Bus::map(std::uint32_t base, std::uint32_t size, std::string name, Peripheral& model, ClockGate clock) {
  regions_.push_back(Region{base, size, std::move(name), &model, clock});
  // An entry keeps index + 1 in the bits below kSplit, so the newest region's number must stay
  // under that flag.
  if (regions_.size() >= kSplit) throw std::length_error("bus: too many regions for the decode table");
  // Only the pages the new region reaches can change.
  const std::uint64_t end = std::uint64_t{base} + size;
  for (std::uint32_t page = 0; page < kPages; ++page) {
    const std::uint32_t lo = page_base(page);
    if (base < std::uint64_t{lo} + kPage && end > lo) build_page(page);
  }
}

std::uint32_t Bus::page_base(std::uint32_t page) {
  return page < kPeriphPages ? kPeriphBase + page * kPage : kScsBase + (page - kPeriphPages) * kPage;
}

void Bus::build_page(std::uint32_t page) {
  const std::uint32_t lo = page_base(page);
  // The regions that reach into this page, in mapping order (the first claims an address).
  const std::uint64_t hi = std::uint64_t{lo} + kPage;
  auto overlaps = [lo, hi](const Region& r) { return r.base < hi && std::uint64_t{r.base} + r.size > lo; };
  auto covers = [lo, hi](const Region& r) { return r.base <= lo && std::uint64_t{r.base} + r.size >= hi; };
  auto first = std::find_if(regions_.begin(), regions_.end(), overlaps);
  whole_[page] = Whole{};
  if (first == regions_.end()) {
    pages_[page] = 0;
    return;
  }
  // The earliest mapped region wins, so when it spans the whole page no later one can claim a word
  // here.
  if (covers(*first)) {
    pages_[page] = static_cast<std::uint16_t>(first - regions_.begin() + 1);
    const ClockGate& gate = first->clock;
    // An ungated region points at kNoGate with mask 0, so a whole page's enable pointer is never
    // null.
    whole_[page] = gate.enable != nullptr ? Whole{first->model, gate.enable, first->base, gate.mask, 0}
                                          : Whole{first->model, &kNoGate, first->base, 0, 0};
    return;
  }
  std::array<std::uint16_t, kWordsPerPage> words{};
  for (std::uint32_t w = 0; w < kWordsPerPage; ++w) {
    const std::uint32_t address = lo + 4 * w;
    for (auto it = first; it != regions_.end(); ++it) {
      // Subtracting avoids a 32-bit wrap of base + size. With base 0x40005400 and size 0x400,
      // 0x400057FC gives 0x3FC and matches, while 0x40005800 gives 0x400 and does not.
      if (address >= it->base && address - it->base < it->size) {
        words[w] = static_cast<std::uint16_t>(it - regions_.begin() + 1);
        break;
      }
    }
  }
  // Reusing the sub-table keeps repeated map() calls from leaving orphans in split_pages_.
  if (pages_[page] & kSplit) {
    split_pages_[pages_[page] & ~kSplit] = words;  // the page's own sub-table, again
    return;
  }
  pages_[page] = static_cast<std::uint16_t>(kSplit | split_pages_.size());
  split_pages_.push_back(words);
}

const Bus::Region* Bus::find_by_scan(std::uint32_t address) const {
  for (const auto& r : regions_) {
    if (address >= r.base && address - r.base < r.size) return &r;
  }
  return nullptr;
}

const Bus::Region* Bus::find(std::uint32_t address) const {
  std::uint32_t page;
  if (!page_of(address, page)) return find_by_scan(address);
  // The table is exact for word addresses; a misaligned one may straddle a region's end.
  if ((address & 3u) != 0) return find_by_scan(address);
  return in_page(page, address);
}

// Yields 0 for an unclaimed or unclocked address, bypassing admit() and so its events and its
// strict-mode throw.
std::uint32_t Bus::peek(std::uint32_t address) const {
  const Region* r = claimed(address);
  return r != nullptr && r->clock.on() ? r->model->peek(address - r->base) : 0;
}

// Returns true only for an aligned access to a clocked region. Every refusal is logged first, but
// strict mode throws only for a missing model or misalignment, not for a stopped clock.
bool Bus::admit(const Region* region, std::uint32_t address, bool write, std::uint32_t value) {
  if (region == nullptr || (address & 3u) != 0) {
    const char* why = region == nullptr ? "no model at this address" : "misaligned word access";
    log_.emit(scheduler_.now(), UnclaimedEvent{address, write, value, why});
    if (strict_) {
      throw RunFailure{std::string(write ? "write to " : "read from ") + hex32(address) + ": " + why};
    }
    return false;
  }
  if (!region->clock.on()) {
    log_.emit(scheduler_.now(), ClockOffEvent{region->name, address, write});
    return false;
  }
  return true;
}

std::uint32_t Bus::read_slow(std::uint32_t address) {
  const Region* r = find(address);
  const bool ok = r != nullptr && (address & 3u) == 0 && r->clock.on();
  if (!ok && !admit(r, address, false, 0)) return 0;
  if (r == nullptr) return 0;  // admit() refuses every access where no model is
  return r->model->read(address - r->base);
}

void Bus::write_slow(std::uint32_t address, std::uint32_t value) {
  const Region* r = find(address);
  const bool ok = r != nullptr && (address & 3u) == 0 && r->clock.on();
  if (!ok && !admit(r, address, true, value)) return;
  if (r == nullptr) return;  // admit() refuses every access where no model is
  r->model->write(address - r->base, value);
}

}  // namespace sim
