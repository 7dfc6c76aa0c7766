// The Cortex-M4 timing on the image core, measured as firmware measures it: each timing image
// (tests/target/core_timing_image.cpp) reads DWT->CYCCNT around ten copies of one instruction,
// and the difference must be what the timing table gives for that line of code, summed as a
// translated block would sum it (issue cycles, and each instruction's tail as the next one sees
// it). The code is read from the image itself; the table below says only how it flows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Sim/board/board.h"
#include "Sim/cpu/image/elf/elf_image.h"
#include "Sim/cpu/image/image_core.h"
#include "Sim/cpu/image/thumb/thumb.h"
#include "Sim/cpu/image/thumb/timing.h"

namespace {

namespace fs = std::filesystem;
using sim::thumb::Timing;

std::string image_path(const std::string& name) {
  return (fs::path(THERMO_TARGET_IMAGE).parent_path() / "tests" / "target" / (name + ".elf")).string();
}

struct Operands {
  std::uint32_t n, m;
};

struct Kind {
  const char* name = nullptr;
  std::uint32_t stride = 0;          // bytes from one copy to the next (0: the copy's length)
  bool pair = false;                 // a copy is two instructions (IT and the one it governs)
  bool second_skipped = false;       // the second fails its condition
  std::optional<Operands> divide{};  // a divide's operands
  unsigned wait_states = 0;          // FLASH_ACR.LATENCY the image sets
};

struct Step {
  Timing timing;
  std::uint32_t address;
  unsigned length;
  bool skipped;
};

// The cycles of the line [NOP, ten copies, NOP], from the first NOP's start to the last one's.
unsigned table_cycles(const Kind& k, std::uint32_t begin, const sim::ImageCore& core) {
  auto halfword = [&](std::uint32_t at) {
    std::uint16_t h = 0;
    EXPECT_TRUE(core.read_memory(at, &h, 2));
    return h;
  };
  auto at = [&](std::uint32_t address, bool skipped) {
    const std::uint16_t first = halfword(address);
    const unsigned length = sim::thumb::length(first);
    return Step{sim::thumb::timing(first, halfword(address + 2)), address, length, skipped};
  };
  const Timing nop = sim::thumb::timing(0xBF00, 0);
  std::vector<Step> line;
  line.push_back({nop, begin - 2, 2, false});
  std::uint32_t copy = begin;
  for (int i = 0; i < 10; ++i) {
    const Step first = at(copy, false);
    line.push_back(first);
    std::uint32_t end = copy + first.length;
    if (k.pair) {
      const Step second = at(end, k.second_skipped);
      line.push_back(second);
      end += second.length;
    }
    copy += k.stride != 0 ? k.stride : end - copy;
  }
  line.push_back({nop, copy, 2, false});
  unsigned cycles = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const Step& s = line[i];
    const Timing& as_seen = s.skipped ? nop : s.timing;  // a skipped instruction: issued, does nothing
    if (i > 0) {
      const Step& p = line[i - 1];
      const Timing& before = p.skipped ? nop : p.timing;
      cycles += sim::thumb::arrival(before, p.address + p.length, as_seen, s.address, s.length, k.wait_states);
    }
    if (i + 1 == line.size()) break;  // the last NOP's own cycle belongs to the frame
    if (s.skipped) {
      cycles += sim::thumb::kSkippedCycles;
    } else if (s.timing.kind == sim::thumb::TimingClass::kDivide) {
      cycles += sim::thumb::divide_cycles(k.divide->n, k.divide->m, s.timing.is_signed);
    } else {
      cycles += s.timing.issue;
    }
  }
  return cycles;
}

}  // namespace

TEST(CoreTiming, each_instruction_class_takes_what_the_timing_table_says) {
  const Kind kKinds[] = {
      {"alu"},
      {"mul"},
      {"mla"},
      {"udiv_one", 0, false, false, Operands{7, 7}},
      {"udiv_wide", 0, false, false, Operands{0xFFFF'FFFFu, 1}},
      {"udiv_zero", 0, false, false, Operands{100, 0}},
      {"sdiv", 0, false, false, Operands{static_cast<std::uint32_t>(-1000), 10}},
      {"ldr"},
      {"ldr_dependent"},
      {"str"},
      {"ldrd"},
      {"strd"},
      {"ldm"},
      {"stm"},
      {"push"},
      {"pop"},
      {"pop_pc"},
      {"b"},
      {"bl"},
      {"beq_taken", 4},
      {"beq_not_taken"},
      {"cbz", 4},
      {"tbb", 6},
      {"tbh", 6},
      {"it_pass", 0, true},
      {"it_fail", 0, true, true},
      {"dmb"},
      {"dsb"},
      {"isb"},
      {"vadd"},
      {"vmul"},
      {"vmla"},
      {"vdiv"},
      {"vsqrt"},
      {"vldr"},
      {"vstr"},
      {"vpush"},
      {"vpop"},
      {"vmov_to_fp"},
      {"vmov_to_core"},
      {"b_wait_states", 0, false, false, std::nullopt, 2},
  };
  // Around the line: the rest of the first CYCCNT read's register access (2) and its second
  // cycle (a NOP follows: no pipelining), the last NOP's own cycle and the second read's issue
  // cycle, at which it reads (the first NOP and the tails into and out of the copies are the
  // line's, table_cycles).
  constexpr unsigned kAccess = 2, kFrame = kAccess + 1 + 1 + 1;
  std::printf("%-14s %8s %8s\n", "class", "measured", "table");
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    const std::string path = image_path(std::string("core_timing_") + k.name);
    ASSERT_TRUE(fs::exists(path)) << path << ": build the target preset first";
    const sim::ElfImage image = sim::ElfImage::load(path);
    sim::EventLog log;
    log.set_keeping(false);
    sim::Board board(log, {});
    sim::ImageCore core(board.soc(), image);
    board.soc().use_cpu(&core);
    board.power_on();
    const sim::RunOutcome outcome = board.run_until(sim::ms(1));
    ASSERT_EQ(outcome.reason, sim::RunOutcome::Reason::kBudget) << outcome.failure;
    auto word = [&](const char* symbol) {
      std::uint32_t v = 0;
      EXPECT_TRUE(core.read_memory(*image.symbol(symbol), &v, 4));
      return v;
    };
    ASSERT_EQ(word("g_done"), 1u);
    const std::uint32_t begin = *image.symbol("t_begin") & ~1u;
    const unsigned expected = kFrame + table_cycles(k, begin, core);
    const std::uint32_t measured = word("g_cycles");
    std::printf("%-14s %8u %8u\n", k.name, measured, expected);
    EXPECT_EQ(measured, expected);
  }
}
