// The emulated core on the board with the target preset's image and with small images that do
// one thing the chip faults on: the fault is taken through the image's own vector, reported
// with its cause, place and stacked frame, and ends the run; a stack below its reserve is
// reported; the product image boots to its start screen and the run measures the image.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "OLED_fonts.h"
#include "Sim/board/board.h"
#include "Sim/cpu/image/elf/elf_image.h"
#include "Sim/cpu/image/image_core.h"
#include "Sim/cpu/image/thumb/timing.h"
#include "Sim/kernel/recorded_event.h"

namespace {

namespace fs = std::filesystem;

std::string image_path(const std::string& name) {
  const fs::path product(THERMO_TARGET_IMAGE);
  return name.empty() ? product.string() : (product.parent_path() / "tests" / "target" / (name + ".elf")).string();
}

struct ImageRun {
  sim::RunOutcome outcome;
  std::vector<sim::RecordedEvent> events;
  sim::ImageFigures figures;
  sim::ElfImage image;
  std::vector<std::uint8_t> sram;  // as the run left it

  // Word `index` of the image's variable `symbol`, read off SRAM after the run.
  std::uint32_t word(const char* symbol, std::uint32_t index = 0) const {
    const auto at = image.symbol(symbol);
    if (!at) {
      ADD_FAILURE() << "the image has no " << symbol;
      return 0;
    }
    const std::uint32_t offset = *at + 4 * index - 0x2000'0000u;
    if (offset + 4 > sram.size()) {
      ADD_FAILURE() << symbol << " is not in SRAM";
      return 0;
    }
    std::uint32_t value = 0;
    std::memcpy(&value, sram.data() + offset, 4);
    return value;
  }

  std::vector<sim::RecordedEvent> of_type(sim::EventType type) const {
    std::vector<sim::RecordedEvent> out;
    for (const auto& e : events)
      if (e.type == type) out.push_back(e);
    return out;
  }
};

// Runs `name` (empty: the product image) on the image core from power-on to `end`, with what
// `setup` schedules on the board after power-on.
ImageRun run_image(const std::string& name, sim::Cycle end, const std::function<void(sim::Board&)>& setup = {}) {
  const std::string path = image_path(name);
  if (!fs::exists(path)) {
    ADD_FAILURE() << "no image at " << path
                  << ": build the target preset first (cmake --preset target && cmake --build --preset target)";
    return {{}, {}, {}, sim::ElfImage::parse({}, "missing"), {}};
  }
  ImageRun run{{}, {}, {}, sim::ElfImage::load(path), {}};
  sim::EventLog log;
  sim::BoardConfig config;
  config.font = sim::FontTable{Font_11x18.data, Font_11x18.FontWidth, Font_11x18.FontHeight};
  sim::Board board(log, config);
  sim::ImageCore core(board.soc(), run.image);
  board.soc().use_cpu(&core);
  board.power_on();
  if (setup) setup(board);
  run.outcome = board.run_until(end);
  run.events = log.events();
  run.figures = core.figures();
  run.sram.resize(0x2'0000u);
  if (!core.read_memory(0x2000'0000u, run.sram.data(), static_cast<std::uint32_t>(run.sram.size()))) {
    ADD_FAILURE() << "SRAM unreadable";
  }
  return run;
}

std::uint32_t hex_field(const nlohmann::json& fields, const char* name) {
  return static_cast<std::uint32_t>(std::stoul(fields.at(name).get<std::string>(), nullptr, 16));
}

}  // namespace

TEST(ImageCore, each_fault_is_taken_through_the_images_vector_reported_and_ends_the_run) {
  struct Case {
    const char* image = nullptr;
    const char* cause = nullptr;
    const char* function = nullptr;  // where the faulting instruction is
    std::optional<std::uint32_t> address;
    std::uint32_t cfsr = 0;
    std::uint32_t interrupted = 0;  // the exception number in the stacked xPSR: 0 the thread
  };
  const Case kCases[] = {
      {"core_fault_nocp", "NOCP", "main", std::nullopt, 1u << 19},
      {"core_fault_unaligned", "UNALIGNED", "main", std::nullopt, 1u << 24},
      {"core_fault_unaligned_after_it", "UNALIGNED", "main", std::nullopt, 1u << 24},
      // CCR.UNALIGN_TRP set: a plain LDR and STRH, checked before they run.
      {"core_fault_unaligned_trap", "UNALIGNED", "main", std::nullopt, 1u << 24},
      {"core_fault_unaligned_halfword", "UNALIGNED", "main", std::nullopt, 1u << 24},
      {"core_fault_unmapped", "PRECISERR", "main", 0x6000'0000u, (1u << 9) | (1u << 15)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.image);
    const ImageRun run = run_image(c.image, sim::ms(5));
    ASSERT_EQ(run.outcome.reason, sim::RunOutcome::Reason::kFailed);
    EXPECT_NE(run.outcome.failure.find(std::string("HardFault_Handler: ") + c.cause), std::string::npos)
        << run.outcome.failure;
    const auto faults = run.of_type(sim::EventType::kFault);
    ASSERT_EQ(faults.size(), 1u);
    const nlohmann::json& f = faults[0].fields;
    EXPECT_EQ(f.at("cause"), c.cause);
    // UsageFault and BusFault are disabled after reset: escalated, HFSR.FORCED.
    EXPECT_EQ(f.at("exception"), "HardFault_Handler");
    EXPECT_EQ(hex_field(f, "hfsr"), 1u << 30);
    EXPECT_EQ(hex_field(f, "cfsr"), c.cfsr);
    const std::uint32_t pc = hex_field(f, "pc");
    const sim::ElfSymbol* at = run.image.function_at(pc);
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(at->name, c.function);
    EXPECT_EQ(hex_field(f.at("frame"), "pc"), pc) << "the stacked return address is the faulting instruction";
    EXPECT_EQ(hex_field(f.at("frame"), "xpsr") & 0x1FFu, c.interrupted) << "IPSR of the faulting context";
    if (c.address) {
      EXPECT_EQ(hex_field(f, "address"), *c.address);
    }
    // Entered through the vector table as the chip does: the "irq" entry of HardFault first.
    const auto irqs = run.of_type(sim::EventType::kIrq);
    ASSERT_FALSE(irqs.empty());
    EXPECT_EQ(irqs.back().fields.at("name"), "HardFault_Handler");
    EXPECT_EQ(irqs.back().fields.at("phase"), "enter");
  }
}

// The image's own handler runs and records what it found (its number, EXC_RETURN); the run
// fails once it has looped in the handler for the bound, with the fault's words.
TEST(ImageCore, the_images_fault_handler_runs_with_the_chips_status_and_a_looping_one_ends_the_run) {
  struct Case {
    const char* image = nullptr;
    const char* cause = nullptr;
    std::uint32_t cfsr = 0;
    std::uint32_t handler = 3;  // the exception number the handler records
    std::uint32_t exc_return = 0xFFFF'FFF9u;
    std::optional<std::uint32_t> address;  // BFAR
  };
  const Case kCases[] = {
      // Taken on the frame left stacked, LR the value returned with (the ARMv7-M pseudo-code).
      {"core_fault_exc_return", "INVPC", 1u << 18, 3, 0xFFFF'FFF5u, std::nullopt},
      {"core_fault_exc_return_even", "INVPC", 1u << 18, 3, 0xFFFF'FFF0u, std::nullopt},
      {"core_fault_unstacking", "UNSTKERR", 1u << 11, 3, 0xFFFF'FFF9u, std::nullopt},
      {"core_fault_divide_by_zero", "DIVBYZERO", 1u << 25, 3, 0xFFFF'FFF9u, std::nullopt},
      {"core_fault_bx_even", "INVSTATE", 1u << 17, 3, 0xFFFF'FFF9u, std::nullopt},
      {"core_fault_exec_peripheral", "IACCVIOL", 1u << 0, 3, 0xFFFF'FFF9u, std::nullopt},
      {"core_fault_exec_system", "IACCVIOL", 1u << 0, 3, 0xFFFF'FFF9u, std::nullopt},
      {"core_fault_exec_memmanage", "IACCVIOL", 1u << 0, 4, 0xFFFF'FFF9u, std::nullopt},
      {"core_fault_svc_in_pendsv", "SVC", 0, 3, 0xFFFF'FFF1u, std::nullopt},
      {"core_fault_vldr_unaligned", "UNALIGNED", 1u << 24, 3, 0xFFFF'FFE9u, std::nullopt},  // the floating-point frame
      {"core_fault_past_sram", "PRECISERR", (1u << 9) | (1u << 15), 3, 0xFFFF'FFF9u, 0x2002'0000u},
      {"core_fault_busfault_enabled", "PRECISERR", (1u << 9) | (1u << 15), 5, 0xFFFF'FFF9u, 0x6000'0000u},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.image);
    const ImageRun run = run_image(c.image, sim::ms(5));
    ASSERT_EQ(run.outcome.reason, sim::RunOutcome::Reason::kFailed);
    EXPECT_NE(run.outcome.failure.find(std::string(": ") + c.cause + " ("), std::string::npos) << run.outcome.failure;
    const auto faults = run.of_type(sim::EventType::kFault);
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].fields.at("cause"), c.cause);
    EXPECT_EQ(hex_field(faults[0].fields, "cfsr"), c.cfsr);
    EXPECT_EQ(run.word("g_handler"), c.handler) << "the handler ran";
    EXPECT_EQ(run.word("g_exc_return"), c.exc_return);
    if (c.address) {
      EXPECT_EQ(hex_field(faults[0].fields, "address"), *c.address);
    }
    const auto ends = run.of_type(sim::EventType::kRunEnd);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_GE(ends[0].cycle, faults[0].cycle + sim::ms(1)) << "the run ends after the bound in the handler";
    EXPECT_LT(ends[0].cycle, sim::ms(5));
  }
}

// The "fault" event carries SHCSR as the handler entered sees it (its enable and active bits;
// PendSV's active bit where the fault came in PendSV) and BFAR or MMFAR only while CFSR marks
// them valid: a fetch from an execute-never region leaves MMFAR invalid.
TEST(ImageCore, the_fault_event_carries_shcsr_and_the_fault_address_registers_while_valid) {
  struct Case {
    const char* image = nullptr;
    const char* exception = nullptr;
    std::uint32_t shcsr = 0;
    std::optional<std::uint32_t> bfar;
  };
  const Case kCases[] = {
      {"core_fault_unmapped", "HardFault_Handler", 0, 0x6000'0000u},
      {"core_fault_unmapped_write", "HardFault_Handler", 0, 0x6000'0000u},
      {"core_fault_flash_write", "HardFault_Handler", 0, 0x0800'0000u},
      {"core_fault_past_sram", "HardFault_Handler", 0, 0x2002'0000u},
      {"core_fault_busfault_enabled", "BusFault_Handler", 0x0002'0002u, 0x6000'0000u},      // BUSFAULTENA, ACT
      {"core_fault_usagefault_enabled", "UsageFault_Handler", 0x0004'0008u, std::nullopt},  // USGFAULTENA, ACT
      {"core_fault_exec_memmanage", "MemManage_Handler", 0x0001'0001u, std::nullopt},       // MEMFAULTENA, ACT
      {"core_fault_divide_by_zero", "HardFault_Handler", 0, std::nullopt},
      {"core_fault_svc_in_pendsv", "HardFault_Handler", 1u << 10, std::nullopt},  // PENDSVACT
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.image);
    const ImageRun run = run_image(c.image, sim::ms(5));
    const auto faults = run.of_type(sim::EventType::kFault);
    ASSERT_EQ(faults.size(), 1u) << run.outcome.failure;
    const nlohmann::json& f = faults[0].fields;
    EXPECT_EQ(f.at("exception"), c.exception);
    EXPECT_EQ(hex_field(f, "shcsr"), c.shcsr);
    if (c.bfar) {
      EXPECT_EQ(hex_field(f, "bfar"), *c.bfar);
      EXPECT_EQ(hex_field(f, "address"), *c.bfar);
    } else {
      EXPECT_FALSE(f.contains("bfar"));
    }
    EXPECT_FALSE(f.contains("mmfar")) << "no fault here makes MMFAR valid";
  }
}

// A stacking error on entry (SP where nothing is mapped when PendSV is taken) is a BusFault,
// STKERR, escalated to HardFault, which is taken in PendSV's place; not the end of the run.
TEST(ImageCore, a_stacking_error_on_entry_is_taken_as_a_bus_fault) {
  const ImageRun run = run_image("core_fault_stacking", sim::ms(5));
  const auto faults = run.of_type(sim::EventType::kFault);
  ASSERT_GE(faults.size(), 1u) << run.outcome.failure;
  const nlohmann::json& f = faults[0].fields;
  EXPECT_EQ(f.at("cause"), "STKERR");
  EXPECT_EQ(f.at("exception"), "HardFault_Handler");
  EXPECT_EQ(hex_field(f, "cfsr"), 1u << 12);
  EXPECT_EQ(hex_field(f, "hfsr"), 1u << 30);
  // The handler cannot get on (its own pushes have no stack): the run fails in the fault's words.
  EXPECT_EQ(run.outcome.reason, sim::RunOutcome::Reason::kFailed);
  EXPECT_NE(run.outcome.failure.find("HardFault_Handler: STKERR"), std::string::npos) << run.outcome.failure;
}

// The bit-band aliases: two bits of an SRAM word set and cleared, the alias word read back as 1,
// and a register's bit set through the bus (SYSCFG's, once its clock is on through the alias).
TEST(ImageCore, the_bit_band_aliases_read_and_write_one_bit) {
  const ImageRun run = run_image("core_fault_bit_band", sim::ms(5));
  EXPECT_EQ(run.word("g_done"), 1u) << run.outcome.failure;
  // g_words[1] = 2: bit 3 set, bit 1 cleared; the alias reads 1; EXTICR1's bit 0 set.
  EXPECT_EQ(run.word("g_result"), 0x0001'0108u);
}

// A handler that returns lets the run go on: a divide fixed by the UsageFault handler, SVCs that
// return after themselves.
TEST(ImageCore, a_fault_handler_or_svc_that_returns_lets_the_run_go_on) {
  const ImageRun fixed = run_image("core_fault_fixed_and_returned", sim::ms(5));
  EXPECT_EQ(fixed.outcome.reason, sim::RunOutcome::Reason::kBudget) << fixed.outcome.failure;
  EXPECT_EQ(fixed.word("g_result"), 1u) << "the handler ran once";
  EXPECT_EQ(fixed.word("g_done"), 1u);
  const ImageRun svc = run_image("core_fault_svc_returns", sim::ms(5));
  EXPECT_EQ(svc.outcome.reason, sim::RunOutcome::Reason::kBudget) << svc.outcome.failure;
  EXPECT_EQ(svc.word("g_svc_calls"), 2u);
  EXPECT_EQ(svc.word("g_done"), 1u);
}

TEST(ImageCore, a_stack_below_its_reserve_is_reported_once_and_the_run_goes_on) {
  const ImageRun run = run_image("core_fault_stack", sim::ms(5));
  EXPECT_EQ(run.outcome.reason, sim::RunOutcome::Reason::kBudget);
  const auto overflows = run.of_type(sim::EventType::kStackOverflow);
  ASSERT_EQ(overflows.size(), 1u);
  const std::uint32_t limit = hex_field(overflows[0].fields, "limit");
  EXPECT_EQ(limit, *run.image.symbol("_estack") - *run.image.symbol("_Min_Stack_Size"));
  EXPECT_LT(hex_field(overflows[0].fields, "sp"), limit);
  EXPECT_GT(run.figures.stack_high_water(), 1024u) << "the painted SRAM shows how deep it went";
}

// A loop is skipped only when an iteration leaves memory as it found it, whatever it stored on
// the way; registers that come round unchanged are not enough.
TEST(ImageCore, a_busy_loop_is_skipped_only_when_its_stores_leave_memory_as_it_was) {
  const ImageRun restoring = run_image("core_loop_restoring", sim::ms(5));
  const ImageRun flipping = run_image("core_loop_flipping", sim::ms(5));
  ASSERT_EQ(restoring.outcome.reason, sim::RunOutcome::Reason::kBudget) << restoring.outcome.failure;
  ASSERT_EQ(flipping.outcome.reason, sim::RunOutcome::Reason::kBudget) << flipping.outcome.failure;
  EXPECT_GT(restoring.figures.skipped, restoring.figures.instructions / 2);
  EXPECT_EQ(flipping.figures.skipped, 0u);
  EXPECT_GT(flipping.figures.instructions, 0u);
}

TEST(ImageCore, the_product_image_boots_to_its_start_screen_and_the_run_measures_it) {
  const ImageRun run = run_image("", sim::ms(1200));
  ASSERT_EQ(run.outcome.reason, sim::RunOutcome::Reason::kBudget) << run.outcome.failure;
  EXPECT_TRUE(run.of_type(sim::EventType::kFault).empty());
  std::vector<std::string> shown;
  for (const auto& f : run.of_type(sim::EventType::kFrame)) {
    const nlohmann::json& lines = f.fields.at("lines");
    if (lines.is_array()) shown.push_back(lines[0].get<std::string>() + "/" + lines[1].get<std::string>());
  }
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(shown.back(), "Start/screen");
  // About 1,000 SysTick interrupts a second, each entered and left once.
  const sim::ImageFigures& f = run.figures;
  EXPECT_GE(f.exceptions, 1100u);
  EXPECT_LE(f.exceptions, 1300u);
  EXPECT_GE(f.passes, 2u);
  EXPECT_GT(f.skipped, 0u) << "the pauses are fast-forwarded";
  EXPECT_LT(f.skipped, f.instructions);
  EXPECT_GT(f.stack_high_water(), 0u);
  EXPECT_LT(f.stack_high_water(), f.stack_top - f.stack_limit) << "the product stays inside its reserve";
  EXPECT_TRUE(run.of_type(sim::EventType::kStackOverflow).empty());
}

TEST(ImageCore, an_image_outside_the_chips_memory_is_refused_when_the_core_takes_it) {
  const std::string path = image_path("");
  ASSERT_TRUE(fs::exists(path)) << "build the target preset first";
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The code's LOAD header (ELF32: e_phoff at 28, e_phnum at 44; p_vaddr at 8, p_paddr at 12 of 32
  // bytes), moved to 0x30000000, where nothing of the chip is.
  auto u32 = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t b = 4; b-- > 0;) value = value << 8 | bytes[at + b];
    return value;
  };
  bool moved = false;
  for (std::uint32_t i = 0, count = u32(44) & 0xFFFF; i < count; ++i) {
    const std::size_t header = u32(28) + 32 * i;
    if (u32(header) != 1 || u32(header + 12) != 0x0800'0000u) continue;
    for (const std::size_t field : {header + 8, header + 12}) {
      for (std::size_t b = 0; b < 4; ++b) bytes[field + b] = static_cast<std::uint8_t>(0x3000'0000u >> (8 * b));
    }
    moved = true;
  }
  ASSERT_TRUE(moved);
  const sim::ElfImage image = sim::ElfImage::parse(bytes, "moved.elf");
  sim::EventLog log;
  sim::Board board(log, {});
  try {
    sim::ImageCore core(board.soc(), image);
    ADD_FAILURE() << "taken";
  } catch (const sim::ElfError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("moved.elf: segment at 0x30000000: lies outside flash", 0), 0u) << e.what();
  }
}

namespace {

// A debugger that follows a script: each halt is kept and answered by `next`.
class ScriptedDebugger : public sim::Debugger {
 public:
  std::function<sim::Resume(const sim::Halt&, sim::DebugAccess&)> next;
  std::vector<sim::Halt> halts;
  std::vector<std::uint64_t> cycles;
  sim::Resume halted(const sim::Halt& halt, sim::DebugAccess& core) override {
    halts.push_back(halt);
    cycles.push_back(core.cycle());
    return next(halt, core);
  }
  bool interrupt_requested() override { return false; }
};

// Runs the product image under `debugger` until `end`.
sim::RunOutcome debug_image(ScriptedDebugger& debugger, const sim::ElfImage& image, sim::Cycle end,
                            sim::ImageFigures* figures = nullptr) {
  sim::EventLog log;
  log.set_keeping(false);
  sim::Board board(log, {});
  sim::ImageCore core(board.soc(), image);
  core.set_debugger(&debugger);
  board.soc().use_cpu(&core);
  board.power_on();
  sim::RunOutcome outcome = board.run_until(end);
  if (figures != nullptr) *figures = core.figures();
  return outcome;
}

std::string function_of(const sim::ElfImage& image, std::uint32_t pc) {
  const sim::ElfSymbol* f = image.function_at(pc);
  return f == nullptr ? "?" : f->name;
}

}  // namespace

TEST(ImageCoreDebugging, a_step_leaves_a_pending_interrupt_pending_unless_asked_and_time_stands_still_halted) {
  if (!fs::exists(image_path(""))) GTEST_FAIL() << "build the target preset first";
  const sim::ElfImage image = sim::ElfImage::load(image_path(""));
  const std::uint32_t delay = *image.symbol("HAL_Delay") & ~1u;
  ScriptedDebugger debugger;
  int step = 0;
  unsigned first_cycles = 0;  // of HAL_Delay's first instruction, by the timing table
  debugger.next = [&](const sim::Halt& halt, sim::DebugAccess& core) {
    switch (step++) {
      case 0:  // at reset
        EXPECT_EQ(halt.reason, sim::Halt::Reason::kReset);
        EXPECT_TRUE(core.add_breakpoint(delay, true));
        return sim::Resume::kContinue;
      case 1: {  // at HAL_Delay: pend SysTick from the debugger (ICSR.PENDSTSET), then step
        EXPECT_EQ(halt.reason, sim::Halt::Reason::kBreakpoint);
        std::uint16_t code[2] = {};
        EXPECT_TRUE(core.read_memory(delay, reinterpret_cast<std::uint8_t*>(code), 4));
        first_cycles = sim::thumb::timing(code[0], code[1]).cycles;
        EXPECT_EQ(halt.pc, delay);
        const std::uint32_t pendstset = 1u << 26;
        EXPECT_TRUE(core.write_memory(0xE000'ED04u, reinterpret_cast<const std::uint8_t*>(&pendstset), 4));
        return sim::Resume::kStep;
      }
      case 2:  // one instruction on, still in HAL_Delay: the pending tick waits
        EXPECT_EQ(halt.reason, sim::Halt::Reason::kStep);
        EXPECT_EQ(function_of(image, halt.pc), "HAL_Delay");
        EXPECT_EQ(halt.pc, delay + 2);
        return sim::Resume::kStepWithInterrupts;
      case 3:  // asked for: into the handler's first instruction
        EXPECT_EQ(halt.reason, sim::Halt::Reason::kStep);
        EXPECT_EQ(halt.pc, *image.symbol("SysTick_Handler") & ~1u);
        EXPECT_EQ(core.reg(sim::debug_reg::kXpsr) & 0x1FFu, 15u) << "IPSR: in SysTick";
        return sim::Resume::kKill;
      default: ADD_FAILURE() << "halted once more"; return sim::Resume::kKill;
    }
  };
  debug_image(debugger, image, sim::seconds(2));
  ASSERT_EQ(step, 4);
  // Halted, nothing advances: a step costs its instruction (a PUSH: no tail for the next); the step
  // into the handler, the entry's 12 cycles (the exception is taken before any instruction).
  EXPECT_GT(first_cycles, 1u);
  EXPECT_EQ(debugger.cycles[2] - debugger.cycles[1], first_cycles);
  EXPECT_EQ(debugger.cycles[3] - debugger.cycles[2], 12u);
}

TEST(ImageCoreDebugging, a_write_watchpoint_stops_after_the_store_with_the_value_in_memory) {
  if (!fs::exists(image_path(""))) GTEST_FAIL() << "build the target preset first";
  const sim::ElfImage image = sim::ElfImage::load(image_path(""));
  const std::uint32_t tick = *image.symbol("uwTick");
  ScriptedDebugger debugger;
  int step = 0;
  std::uint32_t value = 0;
  debugger.next = [&](const sim::Halt& halt, sim::DebugAccess& core) {
    switch (step++) {
      case 0:
        EXPECT_TRUE(core.add_watchpoint(sim::WatchKind::kWrite, tick, 4));
        for (int i = 1; i < sim::DebugAccess::kWatchpoints; ++i) {
          EXPECT_TRUE(
              core.add_watchpoint(sim::WatchKind::kRead, 0x2000'0000u + 4u * static_cast<std::uint32_t>(i), 4));
        }
        EXPECT_FALSE(core.add_watchpoint(sim::WatchKind::kWrite, 0x2000'0100u, 4)) << "four comparators only";
        for (int i = 1; i < sim::DebugAccess::kWatchpoints; ++i) {
          EXPECT_TRUE(
              core.remove_watchpoint(sim::WatchKind::kRead, 0x2000'0000u + 4u * static_cast<std::uint32_t>(i), 4));
        }
        return sim::Resume::kContinue;
      default:
        // Every write stops: the start-up clearing .bss first, then HAL_Init, then the first tick.
        EXPECT_EQ(halt.reason, sim::Halt::Reason::kWatchpoint);
        EXPECT_EQ(halt.data_address, tick);
        EXPECT_TRUE(core.read_memory(tick, reinterpret_cast<std::uint8_t*>(&value), 4));
        if (value == 0) return sim::Resume::kContinue;
        EXPECT_EQ(function_of(image, halt.pc), "HAL_IncTick");
        return sim::Resume::kKill;
    }
  };
  debug_image(debugger, image, sim::seconds(1));
  ASSERT_GE(step, 2);
  EXPECT_EQ(value, 1u) << "the first tick's store has happened when the core stops";
  EXPECT_GT(debugger.cycles.back(), 16'000u) << "the first SysTick, a millisecond after HAL_Init";
  EXPECT_LT(debugger.cycles.back(), 2u * 16'000u);
}

// Halted at a fault, the debugger reads the handler's xPSR as the chip has it: the Thumb bit set
// (gdb decodes by it) and IPSR the handler's number, whatever state the faulting code was in (a
// branch to an even address leaves the emulator out of Thumb state).
TEST(ImageCoreDebugging, at_a_fault_halt_xpsr_has_the_thumb_bit_and_the_handlers_number) {
  struct Case {
    const char* image = nullptr;
    const char* handler = nullptr;
    std::uint32_t exception = 0;
  };
  const Case kCases[] = {
      {"core_fault_undefined", "HardFault_Handler", 3},
      {"core_fault_bx_even", "HardFault_Handler", 3},
      {"core_fault_exec_memmanage", "MemManage_Handler", 4},
      {"core_fault_busfault_enabled", "BusFault_Handler", 5},
      {"core_fault_vldr_unaligned", "HardFault_Handler", 3},
      {"core_fault_exc_return", "HardFault_Handler", 3},  // raised by a return, on the stacked frame
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.image);
    if (!fs::exists(image_path(c.image))) GTEST_FAIL() << "build the target preset first";
    const sim::ElfImage image = sim::ElfImage::load(image_path(c.image));
    ScriptedDebugger debugger;
    std::optional<std::uint32_t> xpsr;
    debugger.next = [&](const sim::Halt& halt, sim::DebugAccess& core) {
      if (halt.reason != sim::Halt::Reason::kFault) return sim::Resume::kContinue;
      EXPECT_EQ(halt.pc, *image.symbol(c.handler) & ~1u) << "at the handler's first instruction";
      EXPECT_EQ(core.reg(sim::debug_reg::kPc), halt.pc);
      xpsr = core.reg(sim::debug_reg::kXpsr);
      return sim::Resume::kKill;
    };
    debug_image(debugger, image, sim::ms(5));
    ASSERT_TRUE(xpsr.has_value()) << "no fault halt";
    EXPECT_NE(*xpsr & (1u << 24), 0u) << "T, in " << sim::hex32(*xpsr);
    EXPECT_EQ(*xpsr & 0x1FFu, c.exception);
    EXPECT_EQ(*xpsr & 0x0600'FC00u, 0u) << "outside any IT block";
  }
}

namespace {
long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * 4;
}
}  // namespace

// gdb takes its watchpoints out at every stop, steps over the access and puts them back before it
// continues. Done thousands of times on the words the calls of every pass use (the top of the
// stack), the core runs on to the end of the run: placing and removing watchpoints never makes
// the emulator translate the running code again (each retranslation takes translation space the
// emulator never gives back; full, it crashed), but for the first load watchpoint, once.
TEST(ImageCoreDebugging, a_watchpoint_taken_out_and_put_back_at_every_stop_as_gdb_does_lets_the_run_go_on) {
  if (!fs::exists(image_path(""))) GTEST_FAIL() << "build the target preset first";
  const sim::ElfImage image = sim::ElfImage::load(image_path(""));
  // The top 256 bytes of the stack: main's frame and those of the calls from it.
  const std::uint32_t slot = *image.symbol("_estack") - 256, size = 256;
  struct Case {
    sim::WatchKind kind;
    std::uint64_t retranslations;
    const char* why;
  };
  const Case cases[] = {
      {sim::WatchKind::kWrite, 0, "the emulator calls a store hook from code translated before it"},
      {sim::WatchKind::kRead, 1, "a load hook is compiled in: placed once, kept while it is unused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ScriptedDebugger debugger;
    int hits = 0;
    bool stepping = false;
    const long before = resident_kib();
    debugger.next = [&](const sim::Halt& halt, sim::DebugAccess& core) {
      if (halt.reason == sim::Halt::Reason::kEnd) return sim::Resume::kKill;
      if (halt.reason == sim::Halt::Reason::kWatchpoint) {
        ++hits;
        EXPECT_TRUE(core.remove_watchpoint(c.kind, slot, size));
        stepping = true;
        return sim::Resume::kStep;
      }
      EXPECT_TRUE(stepping || halt.reason == sim::Halt::Reason::kReset);
      stepping = false;
      EXPECT_TRUE(core.add_watchpoint(c.kind, slot, size));
      return sim::Resume::kContinue;
    };
    sim::ImageFigures figures;
    const sim::RunOutcome outcome = debug_image(debugger, image, sim::ms(700), &figures);
    EXPECT_EQ(outcome.reason, sim::RunOutcome::Reason::kBudget) << outcome.failure;
    EXPECT_GT(hits, 5000) << "the calls of every pass use the top of the stack";
    EXPECT_EQ(figures.retranslations, c.retranslations);
    std::printf(
        "%d stops at a %s watchpoint, each with the watchpoint taken out and put back; resident %ld KiB "
        "before, %ld KiB after\n",
        hits, c.kind == sim::WatchKind::kWrite ? "write" : "read", before, resident_kib());
  }
}

TEST(ImageCore, a_run_ended_before_its_first_instruction_has_no_heap_end) {
  const ImageRun run = run_image("", 0);
  EXPECT_EQ(run.figures.instructions, 0u);
  EXPECT_EQ(run.figures.heap_end, 0u) << "SRAM's paint in __sbrk_heap_end is no heap end";
}

// An exception taken while the thread has a floating-point context, as the chip takes it (ARMv7-M
// ARM B1.5.7): with FPCCR.LSPEN (its reset value) the frame reserves the registers' slots and
// FPCCR/FPCAR say where; the handler's first floating-point instruction stores them there; a
// return with the slots never written leaves the registers alone. With LSPEN clear they are
// stacked at entry. The image records what it saw (tests/target/core_fp_image.cpp).
TEST(ImageCoreFloatingPoint, an_exception_preserves_the_context_lazily_or_at_entry_as_fpccr_says) {
  constexpr std::uint32_t kAspen = 1u << 31, kLspen = 1u << 30, kHfRdy = 1u << 4, kThread = 1u << 3, kLspAct = 1u << 0;
  constexpr std::uint32_t kDnFz = 0x0300'0000u;  // FPDSCR's default NaN and flush-to-zero, as the image sets them
  struct Case {
    const char* image;
    std::uint32_t fpccr_entry;
    bool slots_written_at_entry;
    bool handler_uses_fpu;
    std::uint32_t fpscr_first;  // the thread's first context: FPDSCR
  };
  const Case kCases[] = {
      {"core_fp_lazy", kAspen | kLspen | kHfRdy | kThread | kLspAct, false, true, kDnFz},
      {"core_fp_untouched", kAspen | kLspen | kHfRdy | kThread | kLspAct, false, false, 0},
      {"core_fp_eager", kAspen, true, true, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.image);
    const ImageRun run = run_image(c.image, sim::ms(2));
    ASSERT_EQ(run.outcome.reason, sim::RunOutcome::Reason::kBudget) << run.outcome.failure;
    ASSERT_EQ(run.word("g_done"), 1u);
    EXPECT_EQ(run.word("g_fpscr_first"), c.fpscr_first);
    const std::uint32_t marker = run.word("g_marker");
    EXPECT_EQ(run.word("g_fpccr_entry"), c.fpccr_entry);
    if (!c.slots_written_at_entry) {
      EXPECT_EQ(run.word("g_fpcar_entry"), run.word("g_frame") + 0x20u) << "FPCAR: the frame's S0 slot";
    }
    for (std::uint32_t i = 0; i < 17; ++i) {
      SCOPED_TRACE("S" + std::to_string(i) + " (16: FPSCR)");
      const std::uint32_t in = run.word("g_thread_in", i);
      EXPECT_EQ(run.word("g_slots_entry", i), c.slots_written_at_entry ? in : marker);
      if (c.handler_uses_fpu) {
        EXPECT_EQ(run.word("g_slots_used", i), in);
      }
      EXPECT_EQ(run.word("g_thread_out", i), in) << "the thread's registers after the return";
    }
    if (c.handler_uses_fpu) {
      EXPECT_EQ(run.word("g_fpccr_used"), c.fpccr_entry & ~kLspAct);
      EXPECT_EQ(run.word("g_fpscr_used"), c.fpscr_first) << "the handler's new context: FPDSCR";
    }
    EXPECT_EQ(run.word("g_fpccr_end"), c.fpccr_entry & ~kLspAct);
  }
}

// The emulator starts a floating-point context at any FP instruction without one, whatever
// FPCCR.ASPEN says: with ASPEN cleared the run says so, once.
TEST(ImageCoreFloatingPoint, with_aspen_cleared_the_run_says_once_that_contexts_start_as_with_it_set) {
  const ImageRun run = run_image("core_fp_manual", sim::ms(2));
  ASSERT_EQ(run.outcome.reason, sim::RunOutcome::Reason::kBudget) << run.outcome.failure;
  ASSERT_EQ(run.word("g_done"), 1u);
  const auto refused = run.of_type(sim::EventType::kRefused);
  ASSERT_EQ(refused.size(), 1u) << "the thread's first context and the handler's: one notice";
  EXPECT_EQ(refused[0].fields.at("model"), "FPU");
  EXPECT_NE(refused[0].fields.at("what").get<std::string>().find("ASPEN"), std::string::npos);
}

// Inside an IT block the emulator does not stop before an instruction (only after the block):
// a context started there starts with the emulator's FPSCR (0) whatever FPDSCR says, and the core
// does not ask to stop, so that every instruction of the block is still seen and counted.
TEST(ImageCoreFloatingPoint, a_context_started_inside_an_it_block_leaves_the_block_whole) {
  const ImageRun run = run_image("core_fp_in_block", sim::ms(1));
  ASSERT_EQ(run.outcome.reason, sim::RunOutcome::Reason::kBudget) << run.outcome.failure;
  ASSERT_EQ(run.word("g_done"), 1u);
  EXPECT_EQ(run.word("g_in_block_s0"), 0x3F80'0000u);  // 1.0
  EXPECT_EQ(run.word("g_in_block_s1"), 0xC000'0000u);  // -2.0
  EXPECT_EQ(run.word("g_in_block_fpscr"), 0u);
  // The first read's access (2), CMP, IT and the two VMOVs (1 each), and the second load (2: it
  // follows no load or store).
  EXPECT_EQ(run.word("g_in_block_cycles"), 2u + 4u + 2u);
}

// CYCCNT counts the image's cycles: the instructions' (docs/timing.md), two per register access.
// Between the two reads: the rest of the first read's access (2), ten NOPs and the second load
// itself (2: after a NOP it does not pipeline); the first load pipelines with the store before it.
TEST(ImageCore, the_cycle_counter_counts_the_images_cycles_once_trace_is_enabled) {
  const ImageRun run = run_image("core_cycles_counter", sim::ms(1));
  ASSERT_EQ(run.outcome.reason, sim::RunOutcome::Reason::kBudget) << run.outcome.failure;
  ASSERT_EQ(run.word("g_done"), 1u);
  EXPECT_EQ(run.word("g_ctrl_before"), 0x4000'0000u) << "written before DEMCR.TRCENA: ignored; NUMCOMP 4";
  EXPECT_EQ(run.word("g_ctrl"), 0x4000'0001u);
  EXPECT_EQ(run.word("g_first"), 1000u + 2u + 1u) << "written 1000, then the store's access and the load";
  EXPECT_EQ(run.word("g_second") - run.word("g_first"), 2u + 10u + 2u);
  const auto gated = run.of_type(sim::EventType::kClockOff);
  ASSERT_EQ(gated.size(), 1u) << "the write before TRCENA";
  EXPECT_EQ(gated[0].fields.at("peripheral"), "DWT");
}

// Each condition of an IT block with the flags set each way (tests/target/core_it_image.cpp): the
// MOV under the condition writes exactly when the condition holds, and the core's own view of
// the block agrees with the emulator's: a WFI under a condition that holds sleeps, whether the
// block's instruction before it ran or was skipped, and one whose condition fails does not.
TEST(ImageCore, every_condition_in_an_it_block_is_seen_by_the_core_as_the_emulator_runs_it) {
  struct Condition {
    const char* name;
    bool (*holds)(bool n, bool z, bool c, bool v);
  };
  // In the order of their encodings, 0 to 13 (ARMv7-M ARM A7.3).
  static constexpr Condition kConditions[] = {
      {"EQ", [](bool, bool z, bool, bool) { return z; }},
      {"NE", [](bool, bool z, bool, bool) { return !z; }},
      {"CS", [](bool, bool, bool c, bool) { return c; }},
      {"CC", [](bool, bool, bool c, bool) { return !c; }},
      {"MI", [](bool n, bool, bool, bool) { return n; }},
      {"PL", [](bool n, bool, bool, bool) { return !n; }},
      {"VS", [](bool, bool, bool, bool v) { return v; }},
      {"VC", [](bool, bool, bool, bool v) { return !v; }},
      {"HI", [](bool, bool z, bool c, bool) { return c && !z; }},
      {"LS", [](bool, bool z, bool c, bool) { return !c || z; }},
      {"GE", [](bool n, bool, bool, bool v) { return n == v; }},
      {"LT", [](bool n, bool, bool, bool v) { return n != v; }},
      {"GT", [](bool n, bool z, bool, bool v) { return !z && n == v; }},
      {"LE", [](bool n, bool z, bool, bool v) { return z || n != v; }},
  };
  const ImageRun run = run_image("core_it_conditions", sim::ms(200));
  ASSERT_EQ(run.outcome.reason, sim::RunOutcome::Reason::kBudget) << run.outcome.failure;
  ASSERT_EQ(run.word("g_done"), 1u);
  for (std::uint32_t c = 0; c < std::size(kConditions); ++c) {
    std::uint32_t holds = 0;
    for (std::uint32_t f = 0; f < 16; ++f) {
      if (kConditions[c].holds((f & 8u) != 0, (f & 4u) != 0, (f & 2u) != 0, (f & 1u) != 0)) holds |= 1u << f;
    }
    SCOPED_TRACE(kConditions[c].name);
    // Bit f for NZCV = f: where the condition holds.
    EXPECT_EQ(run.word("g_ran", c), holds) << "the emulator's result";
    EXPECT_EQ(run.word("g_slept", c), holds) << "it <c>; wfi<c>";
    EXPECT_EQ(run.word("g_slept_else", c), ~holds & 0xFFFFu) << "ite <c>; mov<c>; wfi<not c>";
  }
  EXPECT_EQ(run.word("g_ticks"), 14u * 16u) << "one sleep for each condition and flags";
  std::printf("cycles around a block whose WFI does not run: %u (it), %u (ite)\n", run.word("g_awake_cycles", 0),
              run.word("g_awake_cycles", 1));
}

// An exception taken inside another's handler (tests/target/core_nested_image.cpp): each handler
// runs with its own exception number in IPSR, and the xPSR stacked in its frame holds the number
// of what it interrupted: the thread's 0 for PendSV, PendSV's 14 for SysTick nested in it.
TEST(ImageCoreExceptions, each_frame_stacks_the_exception_number_of_what_it_interrupted) {
  const ImageRun run = run_image("core_nested_systick_in_pendsv", sim::ms(1));
  ASSERT_EQ(run.outcome.reason, sim::RunOutcome::Reason::kBudget) << run.outcome.failure;
  ASSERT_EQ(run.word("g_done"), 1u);
  constexpr std::uint32_t kIpsr = 0x1FFu, kThumb = 1u << 24;
  EXPECT_EQ(run.word("g_pendsv_xpsr") & kIpsr, 14u);
  EXPECT_EQ(run.word("g_pendsv_stacked_xpsr") & kIpsr, 0u) << "PendSV interrupted the thread";
  EXPECT_EQ(run.word("g_systick_xpsr") & kIpsr, 15u);
  EXPECT_EQ(run.word("g_systick_stacked_xpsr") & kIpsr, 14u) << "SysTick interrupted PendSV's handler";
  EXPECT_NE(run.word("g_pendsv_stacked_xpsr") & kThumb, 0u);
  EXPECT_NE(run.word("g_systick_stacked_xpsr") & kThumb, 0u);
}

// Tail-chaining (tests/target/core_chain_image.cpp): SysTick's handler runs twice, the same
// instructions each time, first returning to the thread (the return's 10 cycles, its "irq" exit
// at their end), then with PendSV pending, which is taken as SysTick returns for the tail-chain's
// 6 cycles alone: no return before it, the exit and PendSV's entry where the return begins, and
// PendSV's first instruction 6 cycles after that (SysTick's, 12 after its entry).
TEST(ImageCoreExceptions, a_tail_chained_entry_costs_six_cycles_in_place_of_the_return) {
  const ImageRun run = run_image("core_chain_tail", sim::ms(1));
  ASSERT_EQ(run.outcome.reason, sim::RunOutcome::Reason::kBudget) << run.outcome.failure;
  ASSERT_EQ(run.word("g_done"), 1u);
  std::vector<std::pair<std::string, sim::Cycle>> irqs;  // "SysTick_Handler enter", ...
  for (const auto& e : run.of_type(sim::EventType::kIrq)) {
    irqs.emplace_back(e.fields.at("name").get<std::string>() + " " + e.fields.at("phase").get<std::string>(), e.cycle);
  }
  const std::vector<std::string> kOrder = {"SysTick_Handler enter", "SysTick_Handler exit", "SysTick_Handler enter",
                                           "SysTick_Handler exit",  "PendSV_Handler enter", "PendSV_Handler exit"};
  ASSERT_EQ(irqs.size(), kOrder.size());
  for (std::size_t i = 0; i < kOrder.size(); ++i) EXPECT_EQ(irqs[i].first, kOrder[i]) << i;
  const sim::Cycle alone = irqs[1].second - irqs[0].second;    // entry, handler, return
  const sim::Cycle chained = irqs[3].second - irqs[2].second;  // entry, handler
  EXPECT_EQ(alone - chained, 10u) << "the return to the thread costs 10; a tail-chain none before its entry";
  EXPECT_EQ(irqs[4].second, irqs[3].second) << "PendSV entered where SysTick's return begins";
  // CYCCNT read the same distance into each handler: PendSV's read is 6 cycles after the return
  // began, SysTick's 12 after its entry.
  const std::uint32_t between = run.word("g_pendsv_cycles") - run.word("g_systick_cycles");
  EXPECT_EQ(between, chained - 12u + 6u);
  std::printf(
      "SysTick alone: %llu cycles from entry to the end of its return; tail-chained: %llu to PendSV's "
      "entry; CYCCNT from SysTick's read to PendSV's: %u\n",
      static_cast<unsigned long long>(alone), static_cast<unsigned long long>(chained), between);
}

// The product image's settling timer (a press of BTN1 starts it): its update interrupt is entered
// at the first instruction boundary at or after the update's cycle (the entry's stacking and vector
// fetch are charged after the event).
// The timer's period itself is the two cores' comparison's (tests/tools/core_comparison_test.cpp).
TEST(ImageCoreExceptions, the_timers_update_is_entered_at_its_cycle) {
  const ImageRun run = run_image("", sim::ms(1200), [](sim::Board& board) {
    board.button(sim::ButtonId::BTN1).press(sim::ms(1100), sim::ms(30));
  });
  ASSERT_EQ(run.outcome.reason, sim::RunOutcome::Reason::kBudget) << run.outcome.failure;
  std::optional<sim::Cycle> started, updated, entered;
  for (const auto& e : run.events) {
    if (e.type == sim::EventType::kTim) {
      const std::string what = e.fields.at("what");
      if (what == "start" && !started) started = e.cycle;
      if (what == "update" && started && !updated) updated = e.cycle;
    }
    if (e.type == sim::EventType::kIrq && updated && !entered && e.fields.at("name") == "TIM1_UP_TIM10_IRQHandler" &&
        e.fields.at("phase") == "enter") {
      entered = e.cycle;
    }
  }
  ASSERT_TRUE(started && updated && entered);
  // Taken at the first instruction boundary at or after the update's cycle: the instruction under
  // way then completes first, and none lasts longer than VDIV/VSQRT (14) and the longest refill (3).
  EXPECT_GE(*entered, *updated);
  EXPECT_LE(*entered - *updated, 14u + 3u);
  std::printf("the update's entry after the update: %llu cycles\n",
              static_cast<unsigned long long>(*entered - *updated));
}
