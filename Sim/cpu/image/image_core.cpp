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

#include "Sim/kernel/exception_names.h"
#include "Sim/cpu/image/busy_wait.h"
#include "Sim/cpu/image/core_shared.h"
#include "Sim/cpu/image/debug_port.h"
#include "Sim/cpu/image/exception_unit.h"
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
using namespace fault_status;

// QEMU's exception numbers as Unicorn's interrupt hook reports them.
constexpr std::uint32_t kExcpUdef = 1, kExcpSwi = 2, kExcpBkpt = 7, kExcpExceptionExit = 8, kExcpNoCp = 17,
                        kExcpInvState = 18, kExcpUnaligned = 22;

std::string hex(std::uint32_t v) { return hex32(v); }

}  // namespace

struct ImageCore::Engine final : DebugPort::Core {
  enum class Stop { kNone, kException, kReturn, kFault, kBudget, kReset, kError, kFailed, kDebug };

  Soc& soc;
  ImageCoreConfig config;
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
  ExceptionUnit unit;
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

  // Figures.
  std::uint64_t passes = 0;

  // ---- what the debugger's port asks of the core ----
  std::uint32_t halted_pc() const override { return stop_pc; }
  std::uint32_t current_pc() const override { return current; }
  void set_halted_pc(std::uint32_t pc) override { stop_pc = pc; }
  void registers_written() override { unit.masks_changed(); }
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
  bool takeable() { return unit.takeable(); }
  bool boundary();  // at an instruction's start, when something may have to happen
  bool checks(std::uint32_t address, Info bits);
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
  void raise(const Fault& f) { raise(f.cause, f.what, f.cfsr, f.exception, f.pc, f.address); }

  // ---- exceptions ----
  bool enter(int exception, std::uint32_t return_address);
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
      segments(fitting_segments(image)),
      emulator(open_emulator()),
      uc(emulator.get()),
      registers(uc),
      busy(s, registers, memory, code_table, time),
      port(s, uc, registers, memory, code_table, time, *this),
      unit(s, registers, memory, time, c.tail_chain_cycles) {
  const auto top = image.symbol("_estack");
  if (!top) throw std::runtime_error("the image has no _estack symbol (the top of its stack)");
  estack = *top;
  stack_limit = estack - image.symbol("_Min_Stack_Size").value_or(0);
  unit.set_stack_limit(stack_limit);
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
    switch (unit.float_context(address, it_state)) {
      case ExceptionUnit::FloatStart::kRun: break;
      case ExceptionUnit::FloatStart::kStopBefore:
        // The instruction runs when the core resumes at it: its breakpoint passed, its step not begun.
        port.rerun_at(address);
        return true;
      case ExceptionUnit::FloatStart::kFault: raise(*unit.fault()); return true;
    }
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
    unit.masks_changed();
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
    unit.check_stack(sp, address);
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

bool ImageCore::Engine::enter(int exception, std::uint32_t return_address) {
  if (!unit.enter(exception, return_address, false, stop_pc)) {
    failure = unit.failure();
    return false;
  }
  check_now = true;
  busy.forget();
  return true;
}

void ImageCore::Engine::exception_return() {
  std::uint32_t resume_at = 0;
  switch (unit.leave(current, resume_at)) {
    case ExceptionUnit::Return::kResumed:
      stop_pc = resume_at;
      check_now = true;
      busy.forget();
      break;
    case ExceptionUnit::Return::kFault: raise(*unit.fault()); break;
    case ExceptionUnit::Return::kFailed:
      failure = unit.failure();
      stop = Stop::kFailed;
      break;
  }
}

void ImageCore::Engine::take_fault() { failure = unit.take_fault(*fault, stop_pc); }

RunOutcome ImageCore::Engine::run(Cycle until) {
  RunOutcome outcome;
  time.end = until;
  time.now = soc.now();
  time.instructions = time.skipped = passes = 0;
  unit.restart();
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
          if (!enter(e, stop_pc)) {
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
  time.instructions = time.skipped = passes = 0;  // the figures start again with the run
  unit.restart();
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
  f.exceptions = unit.entries();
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
