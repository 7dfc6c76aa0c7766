#include "Sim/cpu/image/image_core.h"

#include <algorithm>
#include <chrono>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <vector>

#include "Sim/chip/exception_policy.h"
#include "Sim/kernel/exception_names.h"
#include "Sim/cpu/image/busy_wait.h"
#include "Sim/cpu/image/core_shared.h"
#include "Sim/cpu/image/debug_port.h"
#include "Sim/cpu/image/image_memory.h"
#include "Sim/cpu/image/thumb/thumb.h"

namespace sim {

namespace {

constexpr std::uint32_t kPeriphBase = 0x4000'0000u, kPeriphSize = 0x2000'0000u;
constexpr std::uint32_t kPpbBase = 0xE000'0000u, kPpbSize = 0x10'0000u;
constexpr std::uint32_t kFlashBase = kFlashMemory.base, kFlashSize = kFlashMemory.size;
constexpr std::uint32_t kSramBase = kSramMemory.base, kSramSize = kSramMemory.size;
constexpr std::uint32_t kCcmBase = kCcmMemory.base;
constexpr std::uint8_t kPaint = 0xA5;  // SRAM at power-on, so that the stack's reach can be read off

using namespace code;

// Configurable fault status bits (CFSR) and the escalation bit (HFSR.FORCED).
constexpr std::uint32_t kIbusErr = 1u << 8, kPreciseErr = 1u << 9, kLspErr = 1u << 13, kBfarValid = 1u << 15;
constexpr std::uint32_t kUndefInstr = 1u << 16, kInvState = 1u << 17, kInvPc = 1u << 18, kNoCp = 1u << 19;
constexpr std::uint32_t kUnaligned = 1u << 24;
constexpr std::uint32_t kForced = 1u << 30;

constexpr int kHardFault = 3, kMemManage = 4, kBusFault = 5, kUsageFault = 6, kSvCall = 11, kDebugMonitor = 12;

// QEMU's exception numbers as Unicorn's interrupt hook reports them.
constexpr std::uint32_t kExcpUdef = 1, kExcpSwi = 2, kExcpBkpt = 7, kExcpExceptionExit = 8, kExcpNoCp = 17,
                        kExcpInvState = 18, kExcpUnaligned = 22;

struct Fault {
  const char* cause;
  std::string what;
  std::uint32_t cfsr;
  int exception;  // the configurable fault it is (escalated to HardFault when that is disabled)
  std::uint32_t pc;
  std::optional<std::uint32_t> address;
};

std::string hex(std::uint32_t v) { return hex32(v); }

}  // namespace

struct ImageCore::Engine final : DebugPort::Core {
  enum class Stop { kNone, kException, kReturn, kFault, kBudget, kReset, kError, kFailed, kDebug };

  Soc& soc;
  ImageCoreConfig config;
  ExceptionPolicy policy;
  std::vector<ElfSegment> segments;
  ImageMemory memory;
  code::Table code_table;
  struct Close {
    void operator()(uc_engine* uc) const { uc_close(uc); }
  };
  std::unique_ptr<uc_engine, Close> emulator;
  uc_engine* uc;
  CoreRegisters registers;
  CoreTime time;
  BusyWait busy;
  DebugPort port;
  std::uint32_t estack = 0, stack_limit = 0, data_end = 0;
  std::optional<std::uint32_t> heap_end_variable, hal_delay;
  std::uint32_t main_begin = 0, main_end = 0;
  std::vector<uc_hook> hooks;
  bool loaded = false;

  std::function<void(std::uint64_t)> on_pass;

  // Run state.
  bool check_now = false;
  bool halted = false;
  bool reset_requested = false;
  Stop stop = Stop::kNone;
  std::uint32_t stop_pc = 0;
  std::exception_ptr error;
  std::string failure;
  std::optional<Fault> fault;
  std::uint32_t current = 0;  // the address of the instruction under way
  bool sp_check = false;
  std::uint8_t it_state = 0;  // ITSTATE of the instruction about to run, inside an IT block
  std::uint32_t it_next = 0;  // and that instruction's address
  bool overflow_reported = false;
  bool masks_known = false;
  ExceptionMasks mask_registers;

  // Figures.
  std::uint64_t exceptions = 0, passes = 0;

  // ---- what the debugger's port asks of the core ----
  std::uint32_t halted_pc() const override { return stop_pc; }
  std::uint32_t current_pc() const override { return current; }
  void set_halted_pc(std::uint32_t pc) override { stop_pc = pc; }
  void registers_written() override { masks_known = false; }
  void resumed() override { check_now = true; }
  void reset() override;

  Engine(Soc& s, const ElfImage& image, ImageCoreConfig c);
  ~Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  Engine(Engine&&) = delete;
  Engine& operator=(Engine&&) = delete;

  // ---- set-up ----
  // Opened as a plain Thumb core and made a Cortex-M4 before anything else: with the M-class
  // mode flag the emulator builds a Cortex-M33.
  static uc_engine* open_emulator() {
    uc_engine* uc = nullptr;
    check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc), "open");
    const uc_err selected = uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M4);
    if (selected != UC_ERR_OK) uc_close(uc);
    check(selected, "select the Cortex-M4");
    return uc;
  }
  // load() then copies every segment without a failure to report.
  static std::vector<ElfSegment> fitting_segments(const ElfImage& image) {
    check_fits_memory(image);
    return image.segments();
  }
  static void check(uc_err err, const char* what) {
    if (err != UC_ERR_OK) throw std::runtime_error(std::string("emulated core: ") + what + ": " + uc_strerror(err));
  }
  // The emulator's translations of [from, to) dropped. Its control call reads the bounds as
  // 64-bit variadic arguments: they must be passed as such.
  void drop_translations(std::uint64_t from, std::uint64_t to) const {
    check(uc_ctl_remove_cache(uc, from, to), "flush translations");
  }
  std::uint8_t* memory_at(std::uint32_t address, std::uint32_t size) const { return memory.at(address, size); }
  // SRAM or CCM only: where an exception frame can be (stacked and unstacked without the emulator).
  std::uint8_t* stack_memory(std::uint32_t address, std::uint32_t size) const {
    return memory.stack_at(address, size);
  }
  void load();                // the image into flash, and power_up_ram()
  void power_up_ram() const;  // SRAM painted, CCM cleared
  void reset_core();

  // ---- registers ----
  std::uint32_t uc_reg(int id) const { return registers.get(id); }
  void uc_set_reg(int id, std::uint32_t v) const { registers.set(id, v); }
  template <std::size_t N>
  void read_regs(const std::array<int, N>& ids, std::array<std::uint32_t, N>& values) const {
    registers.read(ids, values);
  }
  template <std::size_t N>
  void write_regs(const std::array<int, N>& ids, std::array<std::uint32_t, N> values) const {
    registers.write(ids, values);
  }

  // ---- time ----
  void refresh_deadline() { time.refresh_deadline(soc.scheduler()); }
  // The scheduler brought to the core's time: everything due by then runs.
  void sync() { soc.scheduler().advance_to(time.now); }
  void fail_with_current_exception() {
    error = std::current_exception();
    check_now = true;
    time.deadline = 0;
  }

  // ---- decisions ----
  Info classify(std::uint32_t address);
  // The mask registers as the emulator holds them (read again after whatever may change them).
  const ExceptionMasks& masks();
  bool takeable() { return soc.nvic().anything_to_take() && policy.to_take(masks()).has_value(); }
  bool boundary();  // at an instruction's start, when something may have to happen
  bool checks(std::uint32_t address, Info bits);
  // ---- the floating-point context (FPCCR, FPCAR, FPDSCR: Sim/chip/fpu_regs.h) ----
  // Before a floating-point instruction: the lazy preservation an exception left pending, and a
  // new context's FPSCR from FPDSCR. True when the core must stop before the instruction.
  bool float_context(std::uint32_t address);
  // The FPCCR bits an exception entry that reserves the FP slots records about the context it
  // interrupts (USER, THREAD and the fault readiness at its execution priority).
  std::uint32_t float_context_state(bool thread, std::uint32_t control);
  bool aspen_limit_reported = false;  // once for the core's life
  void halt(std::uint32_t address) {
    stop_pc = address;
    halted = true;
    uc_emu_stop(uc);
  }
  void raise(const char* cause, std::string what, std::uint32_t cfsr, int exception, std::uint32_t pc,
             std::optional<std::uint32_t> address = std::nullopt) {
    if (!fault) fault = Fault{cause, std::move(what), cfsr, exception, pc, address};
    stop = Stop::kFault;
  }

  // ---- exceptions ----
  bool enter(int exception, std::uint32_t return_address, bool tail_chained);
  void exception_return();
  void take_fault();

  // ---- hooks ----
  void on_code(std::uint32_t address, std::uint32_t size);
  [[gnu::noinline]] void on_code_in_full(std::uint32_t address, std::uint32_t size);
  std::uint64_t on_read(std::uint32_t address, unsigned size);
  void on_write(std::uint32_t address, unsigned size, std::uint64_t value);

  RunOutcome run(Cycle until);
  ImageFigures figures() const;
  std::uint32_t stack_lowest() const;
};

ImageCore::Engine::Engine(Soc& s, const ElfImage& image, ImageCoreConfig c)
    : soc(s),
      config(c),
      policy(s, c.tail_chain_cycles),
      segments(fitting_segments(image)),
      emulator(open_emulator()),
      uc(emulator.get()),
      registers(uc),
      busy(s, registers, memory, code_table, time),
      port(s, uc, registers, memory, code_table, time, *this) {
  const auto top = image.symbol("_estack");
  if (!top) throw std::runtime_error("the image has no _estack symbol (the top of its stack)");
  estack = *top;
  stack_limit = estack - image.symbol("_Min_Stack_Size").value_or(0);
  data_end = image.symbol("_end").value_or(kSramBase);
  heap_end_variable = image.symbol("__sbrk_heap_end");
  hal_delay = image.symbol("HAL_Delay");
  if (hal_delay) *hal_delay &= ~1u;
  if (const auto m = image.symbol("main")) {
    if (const ElfSymbol* f = image.function_at(*m & ~1u)) {
      main_begin = f->value & ~1u;
      main_end = main_begin + f->size;
    }
  }

  check(uc_mem_map_ptr(uc, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, memory.flash()), "map flash");
  check(uc_mem_map_ptr(uc, 0, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, memory.flash()), "map the flash alias");
  check(uc_mem_map_ptr(uc, kSramBase, kSramSize, UC_PROT_ALL, memory.sram()), "map SRAM");
  check(uc_mem_map_ptr(uc, kCcmBase, kCcmMemory.size, UC_PROT_READ | UC_PROT_WRITE, memory.ccm()), "map CCM");

  auto read = +[](uc_engine*, std::uint64_t offset, unsigned size, void* user) -> std::uint64_t {
    return static_cast<Engine*>(user)->on_read(kPeriphBase + static_cast<std::uint32_t>(offset), size);
  };
  auto write = +[](uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* user) {
    static_cast<Engine*>(user)->on_write(kPeriphBase + static_cast<std::uint32_t>(offset), size, value);
  };
  auto ppb_read = +[](uc_engine*, std::uint64_t offset, unsigned size, void* user) -> std::uint64_t {
    return static_cast<Engine*>(user)->on_read(kPpbBase + static_cast<std::uint32_t>(offset), size);
  };
  auto ppb_write = +[](uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* user) {
    static_cast<Engine*>(user)->on_write(kPpbBase + static_cast<std::uint32_t>(offset), size, value);
  };
  check(uc_mmio_map(uc, kPeriphBase, kPeriphSize, read, this, write, this), "map the peripheral space");
  check(uc_mmio_map(uc, kPpbBase, kPpbSize, ppb_read, this, ppb_write, this), "map the system control space");

  uc_hook h = 0;
  auto code = +[](uc_engine*, std::uint64_t address, std::uint32_t size, void* user) {
    static_cast<Engine*>(user)->on_code(static_cast<std::uint32_t>(address), size);
  };
  check(uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(code), this, 1, 0), "hook instructions");
  hooks.push_back(h);

  auto intr = +[](uc_engine*, std::uint32_t intno, void* user) {
    auto* e = static_cast<Engine*>(user);
    e->halted = true;
    switch (intno) {
      case kExcpExceptionExit: e->stop = Stop::kReturn; break;
      case kExcpSwi:
        e->stop = Stop::kException;
        e->soc.nvic().set_pending(kSvCall);
        break;
      case kExcpUdef: e->raise("UNDEFINSTR", "undefined instruction", kUndefInstr, kUsageFault, e->current); break;
      case kExcpNoCp:
        e->raise("NOCP", "coprocessor instruction with the coprocessor disabled", kNoCp, kUsageFault, e->current);
        break;
      case kExcpInvState:
        e->raise("INVSTATE", "execution in an invalid state (the Thumb bit clear)", kInvState, kUsageFault,
                 e->current);
        break;
      case kExcpUnaligned: e->raise("UNALIGNED", "unaligned access", kUnaligned, kUsageFault, e->current); break;
      case kExcpBkpt:
        e->raise("BKPT", "breakpoint instruction with no debugger attached", 0, kHardFault, e->current);
        break;
      default:
        e->raise("UNDEFINSTR", "emulator exception " + std::to_string(intno), kUndefInstr, kUsageFault, e->current);
        break;
    }
    uc_emu_stop(e->uc);
  };
  check(uc_hook_add(uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(intr), this, 1, 0), "hook exceptions");
  hooks.push_back(h);

  auto invalid_memory = +[](uc_engine*, uc_mem_type type, std::uint64_t address, int, std::int64_t, void* user) {
    auto* e = static_cast<Engine*>(user);
    const auto a = static_cast<std::uint32_t>(address);
    switch (type) {
      case UC_MEM_FETCH_UNMAPPED:
      case UC_MEM_FETCH_PROT:
        e->raise("IBUSERR", "instruction fetch from " + hex(a) + ", where no executable memory is", kIbusErr,
                 kBusFault, a);
        break;
      case UC_MEM_WRITE_PROT:
        e->raise("PRECISERR", "write to flash at " + hex(a), kPreciseErr | kBfarValid, kBusFault, e->current, a);
        break;
      default: {
        const bool is_write = type == UC_MEM_WRITE_UNMAPPED;
        e->raise("PRECISERR", std::string(is_write ? "write to " : "read of ") + hex(a) + ", where nothing is mapped",
                 kPreciseErr | kBfarValid, kBusFault, e->current, a);
        break;
      }
    }
    return false;
  };
  check(uc_hook_add(uc, &h, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(invalid_memory), this, 1, 0),
        "hook invalid accesses");
  hooks.push_back(h);

  auto invalid_instruction = +[](uc_engine*, void* user) -> bool {
    auto* e = static_cast<Engine*>(user);
    e->raise("UNDEFINSTR", "undefined instruction", kUndefInstr, kUsageFault, e->current);
    return false;
  };
  check(uc_hook_add(uc, &h, UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(invalid_instruction), this, 1, 0),
        "hook invalid instructions");
  hooks.push_back(h);
}

void ImageCore::Engine::load() {
  std::memset(memory.flash(), 0xFF, kFlashSize);  // erased flash
  // Every segment fits (check_fits_memory, in the constructor).
  for (const ElfSegment& s : segments) {
    std::memcpy(memory_at(s.load_address, static_cast<std::uint32_t>(s.bytes.size())), s.bytes.data(), s.bytes.size());
  }
  code_table.clear();
  // Translations of an earlier run are of the code loaded then (flash is all a run executes from).
  if (loaded) port.note_code_changed(kFlashBase, kFlashSize);
  power_up_ram();
  loaded = true;
}

void ImageCore::Engine::power_up_ram() const {
  std::memset(memory.sram(), kPaint, kSramSize);
  std::memset(memory.ccm(), 0, kCcmMemory.size);
  // Code run from SRAM before is gone (nothing is translated there unless an image ran code there).
  if (loaded) drop_translations(kSramBase, kSramBase + kSramSize);
}

void ImageCore::Engine::reset_core() {
  std::uint32_t vectors[2];
  std::memcpy(vectors, memory.flash(), sizeof vectors);  // VTOR is 0 after reset: the flash alias
  const std::uint32_t zero = 0;
  for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r) uc_reg_write(uc, r, &zero);
  uc_set_reg(UC_ARM_REG_CONTROL, 0);
  uc_set_reg(UC_ARM_REG_PRIMASK, 0);
  uc_set_reg(UC_ARM_REG_BASEPRI, 0);
  uc_set_reg(UC_ARM_REG_FAULTMASK, 0);
  uc_set_reg(UC_ARM_REG_MSP, vectors[0]);
  uc_set_reg(UC_ARM_REG_SP, vectors[0]);
  uc_set_reg(UC_ARM_REG_LR, 0xFFFF'FFFFu);
  stop_pc = vectors[1] & ~1u;
  if ((vectors[1] & 1u) == 0) {
    raise("INVSTATE", "the reset vector " + hex(vectors[1]) + " has the Thumb bit clear", kInvState, kUsageFault,
          stop_pc);
  }
}

Info ImageCore::Engine::classify(std::uint32_t address) {
  const std::uint32_t in_flash = flash_offset(address);
  const bool cached = in_flash < kTableEnd;
  if (cached && (code_table.at(in_flash) & kKnown)) return code_table.at(in_flash);
  std::uint16_t halfwords[2] = {0, 0};
  uc_mem_read(uc, address, halfwords, 4);
  const thumb::Insn insn = thumb::decode(halfwords[0], halfwords[1]);
  Info bits = insn.flags & kFlagBits;
  if (insn.flags & thumb::kAligned) bits |= (insn.address.base & 15u) << kBaseShift;
  const bool bl = insn.length == 4 && (halfwords[0] & 0xF800u) == 0xF000u && (halfwords[1] & 0xD000u) == 0xD000u;
  const bool blx = insn.length == 2 && (halfwords[0] & 0xFF87u) == 0x4780u;
  if (bl || blx) bits |= kCall;
  if (insn.length == 2 && (halfwords[0] & 0xFF00u) == 0xBF00u && (halfwords[0] & 0xFu) != 0) {
    bits = kIt | (halfwords[0] & 0xFFu);  // the ITSTATE it sets
  }
  if (bits & thumb::kWritesSp) {
    // Everything that may write SP may lower it, but for the forms that only raise it: POP, ADD SP
    // with an immediate, LDMIA/VLDMIA SP! and the post-indexed LDR from SP.
    const std::uint16_t h = halfwords[0];
    const bool raises = insn.length == 2
                            ? (h & 0xFE00u) == 0xBC00u || (h & 0xFF80u) == 0xB000u
                            : h == 0xE8BDu || h == 0xECBDu || (h == 0xF85Du && (halfwords[1] & 0x0F00u) == 0x0B00u);
    if (!raises) bits |= kLowersSp;
  }
  if (hal_delay && address == *hal_delay) bits |= kPass;
  bits |= kKnown;
  if (cached) {
    bits |= code_table.at(in_flash) & kBreak;
    code_table.at(in_flash) = bits;
  }
  return bits;
}

const ExceptionMasks& ImageCore::Engine::masks() {
  if (!masks_known) {
    mask_registers.primask = uc_reg(UC_ARM_REG_PRIMASK) & 1u;
    mask_registers.faultmask = uc_reg(UC_ARM_REG_FAULTMASK) & 1u;
    mask_registers.basepri = uc_reg(UC_ARM_REG_BASEPRI) & Nvic::kImplementedMask;
    masks_known = true;
  }
  return mask_registers;
}

bool ImageCore::Engine::boundary() {
  check_now = false;
  if (error) {
    stop = Stop::kError;
    return true;
  }
  if (stop != Stop::kNone) return true;  // a fault raised by a hook
  if (time.now >= time.end) {
    stop = Stop::kBudget;
    return true;
  }
  try {
    sync();
  } catch (...) {
    error = std::current_exception();
    stop = Stop::kError;
    return true;
  }
  if (reset_requested) {
    stop = Stop::kReset;
    return true;
  }
  if (takeable()) {
    if (port.stepping() && !port.steps_into_exceptions()) {
      check_now = true;  // taken after the step, as the chip's debugger steps with interrupts masked
      return false;
    }
    stop = Stop::kException;
    return true;
  }
  refresh_deadline();
  return false;
}

bool ImageCore::Engine::checks(std::uint32_t address, Info bits) {
  if (bits & thumb::kFloat) {
    const std::uint32_t cpacr = soc.scb().cpacr();
    const bool granted = ((cpacr >> 20) & 1u) != 0 && ((cpacr >> 22) & 1u) != 0;
    if (!granted) {
      raise("NOCP", "floating-point instruction while CPACR denies the FPU (CP10/CP11 " + hex(cpacr) + ")", kNoCp,
            kUsageFault, address);
      return true;
    }
    if (float_context(address)) return true;
  }
  if (bits & thumb::kAligned) {
    const unsigned base = (bits >> kBaseShift) & 15u;
    if (base != 13 && base != 15) {
      const std::uint32_t a = uc_reg(CoreRegisters::core_id(base));
      if (a & 3u) {
        raise("UNALIGNED", "word-aligned access (LDRD/STRD/LDM/STM/VLDR/VSTR) at the unaligned address " + hex(a),
              kUnaligned, kUsageFault, address, a);
        return true;
      }
    }
  }
  if (bits & thumb::kSystem) {
    // CPS, MSR and the like may change the masks: decide again after the instruction.
    masks_known = false;
    check_now = true;
  }
  if (bits & thumb::kWait) {
    // WFI/WFE: sleep until something is to be taken (or the end), then let it complete.
    try {
      while (!takeable() && time.now < time.end) {
        refresh_deadline();
        time.now = std::max(time.now, time.deadline);
        sync();
      }
    } catch (...) {
      fail_with_current_exception();
    }
    check_now = true;
  }
  return false;
}

bool ImageCore::Engine::float_context(std::uint32_t address) {
  FpuRegs& fpu = soc.fpu();
  if (fpu.lazy_active()) {
    // Lazy state preservation: the context the exception interrupted still holds the registers;
    // they go to the slots it reserved (FPCAR: S0's) before this instruction changes any of them.
    const std::uint32_t slots = fpu.fpcar();
    std::uint8_t* to = stack_memory(slots, 17 * 4);
    if (to == nullptr) {
      raise("LSPERR", "lazy floating-point state preservation to " + hex(slots) + ", where no SRAM or CCM is", kLspErr,
            kBusFault, address);
      return true;
    }
    std::array<std::uint32_t, 17> state{};  // S0-S15, FPSCR
    for (int i = 0; i < 16; ++i) state[static_cast<std::size_t>(i)] = uc_reg(UC_ARM_REG_S0 + i);
    state[16] = uc_reg(UC_ARM_REG_FPSCR);
    std::memcpy(to, state.data(), sizeof state);
    fpu.lazy_done();
  }
  // A floating-point instruction without an active context (CONTROL.FPCA clear) starts one, its
  // FPSCR taken from FPDSCR. The emulator does this itself but takes its own default, 0: with
  // another FPDSCR the core stops before the instruction, makes the context itself and resumes
  // (the emulator compiled the instruction for a context to start, so it cannot be done in the hook).
  const std::uint32_t fpdscr = fpu.fpdscr();
  const bool automatic = (fpu.fpccr() & FpuRegs::kAspen) != 0;
  if (fpdscr == 0 && automatic) return false;
  const std::uint32_t control = uc_reg(UC_ARM_REG_CONTROL);
  if ((control & 4u) != 0) return false;
  if (!automatic) {
    // With ASPEN clear the chip starts no context here and leaves CONTROL.FPCA to the software;
    // the emulator starts one all the same (FPCA set, FPSCR 0). Said once, not imitated.
    if (!aspen_limit_reported) {
      aspen_limit_reported = true;
      soc.log().refused(time.now, "FPU",
                        "FPCCR.ASPEN clear is not modelled: a floating-point instruction with CONTROL.FPCA clear "
                        "sets it and starts a context as with ASPEN set");
    }
    return false;
  }
  // Inside an IT block the emulator stops only after the block's end: the instruction runs and
  // starts the context itself (FPSCR 0), and a stop asked for here would hide the rest of the
  // block from the hook. With more of the block to come, the core does not ask.
  if (it_state != 0) return false;
  static constexpr std::array<int, 2> kSet = {UC_ARM_REG_FPSCR, UC_ARM_REG_CONTROL};
  write_regs(kSet, {fpdscr, control | 4u});
  // The instruction runs when the core resumes at it: its breakpoint passed, its step not begun.
  port.rerun_at(address);
  return true;
}

std::uint32_t ImageCore::Engine::float_context_state(bool thread, std::uint32_t control) {
  // As the chip records them (ARMv7-M ARM B1.5.7): the execution priority of the context the
  // exception interrupts, with PRIMASK, FAULTMASK and BASEPRI; whether HardFault, an enabled
  // BusFault or MemManage, and the debug monitor could be pended at it.
  int priority = soc.nvic().execution_priority();
  const std::uint32_t base = uc_reg(UC_ARM_REG_BASEPRI) & Nvic::kImplementedMask;
  if (base != 0) priority = std::min(priority, policy.basepri_priority(base));
  if (uc_reg(UC_ARM_REG_PRIMASK) & 1u) priority = std::min(priority, 0);
  if (uc_reg(UC_ARM_REG_FAULTMASK) & 1u) priority = std::min(priority, -1);
  const Nvic& nvic = soc.nvic();
  std::uint32_t state = 0;
  if (thread && (control & 1u)) state |= FpuRegs::kUser;  // CONTROL.nPRIV
  if (thread) state |= FpuRegs::kThread;
  if (priority > -1) state |= FpuRegs::kHfRdy;
  if (soc.scb().fault_enabled(kBusFault) && priority > nvic.priority(kBusFault)) state |= FpuRegs::kBfRdy;
  if (soc.scb().fault_enabled(kMemManage) && priority > nvic.priority(kMemManage)) state |= FpuRegs::kMmRdy;
  if ((soc.debug_control().demcr() & DebugControl::kDemcrMonEn) && priority > nvic.priority(kDebugMonitor)) {
    state |= FpuRegs::kMonRdy;
  }
  return state;
}

namespace {
// ITSTATE after one instruction of its block; 0 when the block is done.
std::uint8_t it_advance(std::uint8_t state) {
  if ((state & 7u) == 0) return 0;
  return static_cast<std::uint8_t>((state & 0xE0u) | ((state << 1) & 0x1Fu));
}
// Whether condition `cond` holds for the flags of xPSR.
bool condition_holds(unsigned cond, std::uint32_t xpsr) {
  const bool n = (xpsr >> 31) & 1u, z = (xpsr >> 30) & 1u, c = (xpsr >> 29) & 1u, v = (xpsr >> 28) & 1u;
  bool holds = true;
  switch (cond >> 1) {
    case 0: holds = z; break;
    case 1: holds = c; break;
    case 2: holds = n; break;
    case 3: holds = v; break;
    case 4: holds = c && !z; break;
    case 5: holds = n == v; break;
    case 6: holds = !z && n == v; break;
    default: return true;  // AL
  }
  return (cond & 1u) ? !holds : holds;
}
}  // namespace

void ImageCore::Engine::on_code(std::uint32_t address, std::uint32_t size) {
  // Most instructions need nothing but the count and the busy-wait bookkeeping: nothing is due, no
  // debugger, no IT block, and nothing about them to check.
  const std::uint32_t in_flash = address - kFlashBase;
  if (!halted && !port.attached() && !check_now && !sp_check && it_state == 0 && time.now < time.deadline &&
      in_flash < kTableEnd) {
    const Info bits = code_table.at(in_flash);
    if ((bits & (kKnown | kIt | kCheck | kLowersSp | kPass)) == kKnown) {
      current = address;
      if (config.fast_forward) busy.follow(address, size, bits);
      ++time.now;
      ++time.instructions;
      return;
    }
  }
  on_code_in_full(address, size);
}

void ImageCore::Engine::on_code_in_full(std::uint32_t address, std::uint32_t size) {
  if (halted) return;
  current = address;
  // The emulator calls no hook for an instruction of an IT block whose condition fails: the
  // block's state is brought past the instructions it skipped to this one (they cost no cycle
  // here yet).
  while (it_state != 0 && address != it_next) [[unlikely]] {
      const std::uint8_t* code = memory_at(it_next, 2);
      std::uint16_t first = 0;
      if (code != nullptr) std::memcpy(&first, code, 2);
      it_next += thumb::length(first);
      it_state = it_advance(it_state);
    }
  // The emulator keeps the IT state of an IT block to itself, so the core never stops inside
  // one: what is due waits for the block's end (at most four instructions).
  const std::uint8_t in_block = it_state;
  if (port.attached()) [[unlikely]] {
    const std::uint32_t off = address - kFlashBase;
    const Info known = off < kTableEnd ? code_table.at(off) : Info{0};
    if (in_block == 0 && port.check(address, known)) {
      stop = Stop::kDebug;
      halt(address);
      return;
    }
  }
  if (it_state != 0) it_state = it_advance(it_state);
  it_next = address + size;
  if ((check_now || time.now >= time.deadline) && in_block == 0) [[unlikely]] {
    if (boundary()) {
      halt(address);
      return;
    }
  }
  if (sp_check) [[unlikely]] {
    sp_check = false;
    const std::uint32_t sp = uc_reg(UC_ARM_REG_SP);
    if (sp < stack_limit && sp >= kSramBase && !overflow_reported) {
      overflow_reported = true;
      soc.log().emit(time.now, StackOverflowEvent{sp, stack_limit, address});
    }
  }
  const std::uint32_t in_flash = address - kFlashBase;
  Info bits = in_flash < kTableEnd ? code_table.at(in_flash) : Info{0};
  if ((bits & kKnown) == 0) bits = classify(address);
  if (bits & kIt) {
    it_state = static_cast<std::uint8_t>(bits & 0xFFu);
    bits = kKnown;
  }
  if (bits & kCheck) [[unlikely]] {
    // An instruction of an IT block whose condition fails does nothing, and faults for nothing.
    const bool runs = in_block == 0 || condition_holds(in_block >> 4, uc_reg(UC_ARM_REG_XPSR));
    if (runs && checks(address, bits)) {
      halt(address);
      return;
    }
  }
  if (bits & kLowersSp) sp_check = true;
  if (bits & kPass) [[unlikely]] {
    const std::uint32_t lr = uc_reg(UC_ARM_REG_LR) & ~1u;
    if (lr >= main_begin && lr < main_end) {
      ++passes;
      if (on_pass) {
        try {
          on_pass(passes);
        } catch (...) {
          fail_with_current_exception();
        }
      }
    }
  }
  if (config.fast_forward) busy.track(address, size, bits, in_block);
  ++time.now;
  ++time.instructions;
}

std::uint64_t ImageCore::Engine::on_read(std::uint32_t address, unsigned size) {
  try {
    sync();
    const std::uint32_t word = soc.bus().read(address & ~3u);
    if (port.watching()) port.access(address, size, false, current);
    time.now += soc.config().access_cycles;
    sync();
    if (soc.nvic().anything_to_take() || reset_requested) check_now = true;
    refresh_deadline();
    if (config.fast_forward && !soc.bus().read_is_repeatable(address)) busy.spoil();
    const unsigned shift = 8u * (address & 3u);
    const std::uint64_t mask = size >= 4 ? 0xFFFF'FFFFull : (1ull << (8u * size)) - 1u;
    return (word >> shift) & mask;
  } catch (...) {
    fail_with_current_exception();
    return 0;
  }
}

void ImageCore::Engine::on_write(std::uint32_t address, unsigned size, std::uint64_t value) {
  try {
    sync();
    // A narrower store reaches the register in its byte lanes.
    const unsigned shift = 8u * (address & 3u);
    const std::uint64_t mask = size >= 4 ? 0xFFFF'FFFFull : (1ull << (8u * size)) - 1u;
    soc.bus().write(address & ~3u, static_cast<std::uint32_t>((value & mask) << shift));
    if (port.watching()) port.access(address, size, true, current);
    time.now += soc.config().access_cycles;
    sync();
    if (soc.nvic().anything_to_take() || reset_requested) check_now = true;
    refresh_deadline();
    busy.spoil();
  } catch (...) {
    fail_with_current_exception();
  }
}

bool ImageCore::Engine::enter(int exception, std::uint32_t return_address, bool tail_chained) {
  if (!tail_chained) {
    const std::uint32_t control = uc_reg(UC_ARM_REG_CONTROL);
    const bool thread = soc.nvic().current_exception() == 0;
    if (thread && (control & 2u)) {
      failure = "the image runs thread mode on the process stack (CONTROL.SPSEL), which this core does not model";
      return false;
    }
    const bool fp = (control & 4u) != 0;
    // With lazy preservation (FPCCR.LSPEN) a floating-point frame only reserves the registers'
    // slots; they are stored at the first floating-point instruction (float_context).
    const bool lazy = fp && soc.fpu().lazy_enabled();
    // r0-r3, r12, lr, (pc), xPSR, then s0-s15 and FPSCR for a floating-point frame; and SP.
    std::array<std::uint32_t, 26> frame{};
    static constexpr std::array<int, 8> kBasic = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,
                                                  UC_ARM_REG_R12, UC_ARM_REG_LR, UC_ARM_REG_SP, UC_ARM_REG_XPSR};
    std::array<std::uint32_t, 8> basic{};
    read_regs(kBasic, basic);
    std::copy_n(basic.begin(), 6, frame.begin());
    const std::uint32_t sp = basic[6];
    const std::uint32_t psr = basic[7];
    frame[6] = return_address & ~1u;
    // The emulator's xPSR read has the flags, GE and the IT state (its NZCVQG view reads as 0).
    std::uint32_t xpsr = (psr & ~0x1FFu) | static_cast<std::uint32_t>(soc.nvic().current_exception());
    xpsr |= 1u << 24;  // T
    const std::uint32_t words = fp ? 26 : 8;
    if (fp && !lazy) {
      for (int i = 0; i < 16; ++i) frame[static_cast<std::size_t>(8 + i)] = uc_reg(UC_ARM_REG_S0 + i);
      frame[24] = uc_reg(UC_ARM_REG_FPSCR);
    }
    std::uint32_t base = sp - words * 4;
    if (base & 4u) {
      base -= 4;
      xpsr |= 1u << 9;  // the frame was realigned to 8 bytes
    } else {
      xpsr &= ~(1u << 9);
    }
    frame[7] = xpsr;
    std::uint8_t* to = stack_memory(base, words * 4);
    if (to == nullptr) {
      failure = "exception " + std::to_string(exception) + ": stacking at " + hex(base) + " failed (STKERR)";
      return false;
    }
    std::memcpy(to, frame.data(), (lazy ? 8 : words) * 4);  // a lazy frame's slots stay as they were
    if (lazy) soc.fpu().lazy_reserved(base + 0x20u, float_context_state(thread, control));
    if (base < stack_limit && base >= kSramBase && !overflow_reported) {
      overflow_reported = true;
      soc.log().emit(time.now, StackOverflowEvent{base, stack_limit, return_address});
    }
    const std::uint32_t exc_return = 0xFFFF'FFE1u | (thread ? 0x8u : 0u) | (fp ? 0u : 0x10u);
    static constexpr std::array<int, 3> kSet = {UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_CONTROL};
    write_regs(kSet, {base, exc_return, control & ~4u});  // FPCA clear in the handler
  }
  const std::uint32_t vtor = soc.scb().vtor();
  std::uint32_t vector = 0;
  const std::uint8_t* entry = memory_at(vtor + 4u * static_cast<std::uint32_t>(exception), 4);
  if (entry != nullptr) std::memcpy(&vector, entry, 4);
  if (entry == nullptr) {
    failure = ExceptionPolicy::no_vector_table(exception, vtor);
    return false;
  }
  if (vector == 0 || (vector & 1u) == 0) {
    failure = ExceptionPolicy::no_thumb_handler(exception, vector);
    return false;
  }
  // The handler starts outside any IT block, with the flags as they were (the emulator's cached
  // flags refreshed last).
  const std::uint32_t flags = uc_reg(UC_ARM_REG_XPSR) & 0xF80F'0000u;
  static constexpr std::array<int, 4> kPsr = {UC_ARM_REG_XPSR, UC_ARM_REG_XPSR_NZCVQG, UC_ARM_REG_IPSR,
                                              UC_ARM_REG_APSR_NZCV};
  write_regs(kPsr, {flags | (1u << 24) | static_cast<std::uint32_t>(exception), flags,
                    static_cast<std::uint32_t>(exception), flags});
  stop_pc = vector & ~1u;
  time.now += policy.enter(exception, time.now, tail_chained);
  ++exceptions;
  masks_known = false;
  check_now = true;
  busy.forget();
  return true;
}

void ImageCore::Engine::exception_return() {
  const std::uint32_t exc_return = uc_reg(UC_ARM_REG_PC) | 1u;
  const int exception = soc.nvic().current_exception();
  const bool to_thread = (exc_return & 0x8u) != 0;
  const bool valid = (exc_return | 0x10u) == 0xFFFF'FFF1u || (exc_return | 0x10u) == 0xFFFF'FFF9u ||
                     (exc_return | 0x10u) == 0xFFFF'FFFDu;
  const bool nested = !soc.nvic().returning_to_base();
  if (exception == 0 || !valid || (exc_return | 0x10u) == 0xFFFF'FFFDu || to_thread == nested) {
    raise("INVPC", "exception return with the invalid EXC_RETURN " + hex(exc_return), kInvPc, kUsageFault, current);
    return;
  }
  // Left as the chip leaves it: the handler's return costs its cycles, then the next pending
  // exception that preempts the context returned to is taken straight away (tail-chained).
  const Cycle returned = time.now + policy.return_cycles();
  policy.leave(exception, returned);
  if (exception != 2) uc_set_reg(UC_ARM_REG_FAULTMASK, 0);
  masks_known = false;
  if (takeable()) {
    const int next = *soc.nvic().preempting();
    time.now = returned;
    // The frame stays stacked for the next handler, which returns with the same EXC_RETURN (the
    // handler before may have left anything in LR).
    uc_set_reg(UC_ARM_REG_LR, exc_return);
    if (!enter(next, 0, true)) stop = Stop::kFailed;
    return;
  }
  time.now = returned;
  const bool fp = (exc_return & 0x10u) == 0;
  const std::uint32_t words = fp ? 26 : 8;
  static constexpr std::array<int, 2> kGet = {UC_ARM_REG_SP, UC_ARM_REG_CONTROL};
  std::array<std::uint32_t, 2> got{};
  read_regs(kGet, got);
  const std::uint32_t sp = got[0];
  std::uint32_t control = got[1];
  std::array<std::uint32_t, 26> frame{};
  const std::uint8_t* stacked = stack_memory(sp, words * 4);
  if (stacked == nullptr) {
    failure = "exception return: unstacking at " + hex(sp) + " failed (UNSTKERR)";
    stop = Stop::kFailed;
    return;
  }
  std::memcpy(frame.data(), stacked, words * 4);
  const std::uint32_t xpsr = frame[7];
  if (fp) {
    if (soc.fpu().lazy_active()) {
      // The handler ran no floating-point instruction: the registers still hold the context
      // returned to, and its slots were never written.
      soc.fpu().lazy_done();
    } else {
      for (int i = 0; i < 16; ++i) uc_set_reg(UC_ARM_REG_S0 + i, frame[static_cast<std::size_t>(8 + i)]);
      uc_set_reg(UC_ARM_REG_FPSCR, frame[24]);
    }
    control |= 4u;
  } else {
    control &= ~4u;
  }
  // The stacked xPSR brings back the IT state (EPSR) and the flags with GE, in that order (a
  // plain xPSR write leaves GE alone), then the exception number returned to; the emulator's
  // cached flags are refreshed last.
  const auto returned_to = static_cast<std::uint32_t>(soc.nvic().current_exception());
  const std::array<std::uint32_t, 12> values = {frame[0],
                                                frame[1],
                                                frame[2],
                                                frame[3],
                                                frame[4],
                                                frame[5],
                                                control,
                                                sp + words * 4 + ((xpsr & (1u << 9)) ? 4u : 0u),
                                                (xpsr & ~0x1FFu) | returned_to,
                                                xpsr,
                                                returned_to,
                                                xpsr};
  static constexpr std::array<int, 12> kSet = {UC_ARM_REG_R0,          UC_ARM_REG_R1,   UC_ARM_REG_R2,
                                               UC_ARM_REG_R3,          UC_ARM_REG_R12,  UC_ARM_REG_LR,
                                               UC_ARM_REG_CONTROL,     UC_ARM_REG_SP,   UC_ARM_REG_XPSR,
                                               UC_ARM_REG_XPSR_NZCVQG, UC_ARM_REG_IPSR, UC_ARM_REG_APSR_NZCV};
  write_regs(kSet, values);
  stop_pc = frame[6] & ~1u;
  check_now = true;
  busy.forget();
}

void ImageCore::Engine::take_fault() {
  Fault f = *fault;
  const FaultRoute route = policy.route_fault(f.exception, masks());
  const int taken = route.exception;
  if (route.lockup) {
    failure = ExceptionPolicy::lockup(f.cause, f.what, f.pc, soc.nvic().current_exception());
    return;
  }
  soc.scb().record_fault(f.cfsr, route.forced ? kForced : 0u);
  soc.nvic().set_pending(taken);
  if (!enter(taken, f.pc, false)) return;
  std::array<std::uint32_t, 8> frame{};
  uc_mem_read(uc, uc_reg(UC_ARM_REG_SP), frame.data(), sizeof frame);
  soc.log().emit(time.now, FaultEvent{f.cause, f.what, exception_name(taken), f.pc, f.address, frame, soc.scb().cfsr(),
                                      soc.scb().hfsr()});
  failure = std::string(exception_name(taken)) + ": " + f.cause + " (" + f.what + ") at " + hex(f.pc);
}

RunOutcome ImageCore::Engine::run(Cycle until) {
  RunOutcome outcome;
  time.end = until;
  time.now = soc.now();
  time.instructions = time.skipped = exceptions = passes = 0;
  overflow_reported = false;
  reset_requested = false;
  it_state = 0;
  fault.reset();
  error = nullptr;
  failure.clear();
  busy.forget();
  soc.scb().on_reset_request = [this] { reset_requested = true; };
  load();
  reset_core();
  refresh_deadline();
  port.attach_if_present();
  auto finish = [&](RunOutcome::Reason reason) {
    outcome.reason = reason;
    if (reason == RunOutcome::Reason::kBudget) {
      soc.scheduler().advance_to(std::max(time.end, soc.now()));
    } else {
      soc.scheduler().advance_to(std::max(time.now, soc.now()));
    }
    return outcome;
  };
  try {
    if (port.attached() && !port.serve(Halt{Halt::Reason::kReset, stop_pc, 0, WatchKind::kWrite, {}}, outcome)) {
      return outcome;
    }
    while (true) {
      if (stop == Stop::kFault) {
        take_fault();
        outcome.failure = failure;
        if (port.attached()) port.serve(Halt{Halt::Reason::kFault, stop_pc, 0, WatchKind::kWrite, failure}, outcome);
        return finish(RunOutcome::Reason::kFailed);
      }
      if (port.interrupt_requested() &&
          !port.serve(Halt{Halt::Reason::kInterrupt, stop_pc, 0, WatchKind::kWrite, {}}, outcome)) {
        return outcome;
      }
      stop = Stop::kNone;
      halted = false;
      check_now = true;
      busy.resume();
      port.retranslate_changed_code();
      const uc_err err = uc_emu_start(uc, stop_pc | 1u, 0xFFFF'FFFFu, 0, 0);
      if (error) std::rethrow_exception(error);
      switch (stop) {
        case Stop::kNone:
          if (err != UC_ERR_OK) {
            outcome.failure =
                std::string("the emulator stopped at ") + hex(uc_reg(UC_ARM_REG_PC)) + ": " + uc_strerror(err);
            return finish(RunOutcome::Reason::kFailed);
          }
          stop_pc = uc_reg(UC_ARM_REG_PC);  // after a WFI the emulator returns by itself
          break;
        case Stop::kFault: break;  // taken at the top of the loop
        case Stop::kBudget:
          if (port.attached()) port.serve(Halt{Halt::Reason::kEnd, stop_pc, 0, WatchKind::kWrite, {}}, outcome);
          return finish(RunOutcome::Reason::kBudget);
        case Stop::kDebug:
          if (!port.serve(port.pending_halt(), outcome)) return outcome;
          break;
        case Stop::kReset: return finish(RunOutcome::Reason::kResetRequested);
        case Stop::kError: std::rethrow_exception(error);
        case Stop::kFailed: outcome.failure = failure; return finish(RunOutcome::Reason::kFailed);
        case Stop::kException: {
          if (!takeable()) break;  // an SVC pended above is taken here as well
          const int e = *soc.nvic().preempting();
          if (!enter(e, stop_pc, false)) {
            outcome.failure = failure;
            return finish(RunOutcome::Reason::kFailed);
          }
          if (port.stepping() && port.steps_into_exceptions()) port.stepped_into_handler(stop_pc);
          break;
        }
        case Stop::kReturn:
          exception_return();
          if (stop == Stop::kFailed) {
            outcome.failure = failure;
            return finish(RunOutcome::Reason::kFailed);
          }
          break;
      }
    }
  } catch (const RunFailure& f) {
    outcome.failure = f.what;
  } catch (const std::exception& e) {
    outcome.failure = e.what();
  }
  return finish(RunOutcome::Reason::kFailed);
}

void ImageCore::Engine::reset() {
  // The board's models, time and RAM from power-on; flash keeps what it holds, a debugger's
  // `load` included, as the chip's does.
  soc.power_on();
  time.now = soc.now();
  power_up_ram();
  reset_core();
  busy.forget();
  it_state = 0;
  time.instructions = time.skipped = exceptions = passes = 0;  // the figures start again with the run
  overflow_reported = false;
  refresh_deadline();
}

std::uint32_t ImageCore::Engine::stack_lowest() const {
  if (estack <= kSramBase || estack > kSramBase + kSramSize) return 0;
  std::uint32_t from = std::max(data_end, kSramBase);
  if (heap_end_variable) {
    std::uint32_t heap = 0;
    if (const std::uint8_t* p = memory_at(*heap_end_variable, 4)) std::memcpy(&heap, p, 4);
    if (heap > from && heap < estack) from = heap;
  }
  from = (from + 3u) & ~3u;
  for (std::uint32_t a = from; a < estack; a += 4) {
    const std::uint8_t* p = memory.sram() + (a - kSramBase);
    if (p[0] != kPaint || p[1] != kPaint || p[2] != kPaint || p[3] != kPaint) return a;
  }
  return 0;
}

ImageFigures ImageCore::Engine::figures() const {
  ImageFigures f;
  f.instructions = time.instructions;
  f.skipped = time.skipped;
  f.exceptions = exceptions;
  f.passes = passes;
  f.retranslations = port.retranslations();
  f.stack_top = estack;
  f.stack_limit = stack_limit;
  f.stack_lowest = stack_lowest();
  if (heap_end_variable) {
    std::uint32_t heap = 0;
    if (const std::uint8_t* p = memory_at(*heap_end_variable, 4)) std::memcpy(&heap, p, 4);
    // Before the start-up has cleared .bss the variable holds SRAM's paint, no heap end.
    if (heap >= data_end && heap <= estack) f.heap_end = heap;
  }
  return f;
}

ImageCore::ImageCore(Soc& soc, const ElfImage& image, ImageCoreConfig config)
    : engine_(std::make_unique<Engine>(soc, image, config)) {}

ImageCore::~ImageCore() = default;

void ImageCore::set_debugger(Debugger* debugger) { engine_->port.set_debugger(debugger); }

RunOutcome ImageCore::run(Cycle end) {
  engine_->on_pass = on_pass;
  return engine_->run(end);
}

ImageFigures ImageCore::figures() const { return engine_->figures(); }

bool ImageCore::read_memory(std::uint32_t address, void* out, std::uint32_t size) const {
  const std::uint8_t* p = engine_->memory_at(address, size);
  if (p == nullptr) return false;
  std::memcpy(out, p, size);
  return true;
}

}  // namespace sim
