/*
 * Runs a firmware image on Unicorn's Cortex-M4 and keeps its time, exceptions and faults in step
 * with the Soc's models. run() loads the image, resets the core and then loops: the emulator
 * executes from stop_pc_ until a hook records a reason in stop_, and the loop acts on that reason
 * before starting it again. Exceptions are entered and left between two starts, not inside a hook.
 * The instruction hook advances time_.now and, once the deadline is reached or check_now_ is set,
 * lets boundary() bring the models up to date. C++ exceptions caught in hooks are kept and
 * rethrown in run().
 */
#include "Sim/cpu/image/core_engine.h"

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
#include "Sim/cpu/image/image_memory.h"
#include "Sim/cpu/image/thumb/thumb.h"

namespace sim {

namespace {

constexpr std::uint8_t kPaint = 0xA5;  // SRAM at power-on, so that the stack's reach can be read off

using namespace code;
using namespace image_space;
using namespace fault_status;

// QEMU's exception numbers as Unicorn's interrupt hook reports them.
constexpr std::uint32_t kExcpUdef = 1, kExcpSwi = 2, kExcpBkpt = 7, kExcpExceptionExit = 8, kExcpNoCp = 17,
                        kExcpInvState = 18, kExcpUnaligned = 22;

std::string hex(std::uint32_t v) { return hex32(v); }

}  // namespace

uc_engine* CoreEngine::open_emulator() {
  uc_engine* uc = nullptr;
  check_uc(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc), "open");
  const uc_err selected = uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M4);
  // Nothing owns the handle yet, so it is closed here before the check reports the failure; on
  // success emulator_ takes it over.
  if (selected != UC_ERR_OK) uc_close(uc);
  check_uc(selected, "select the Cortex-M4");
  return uc;
}

// The mappings and hooks registered below keep `this` as their user pointer, so the engine must
// stay at the same address for as long as the emulator can run. Memory, registers, the code table
// and time are shared by reference or handle with the busy-wait, debugger and exception parts.
CoreEngine::CoreEngine(Soc& soc, const ElfImage& image, ImageCoreConfig config)
    : soc_(soc),
      config_(config),
      segments_(fitting_segments(image)),
      emulator_(open_emulator()),
      uc_(emulator_.get()),
      registers_(uc_),
      cycles_(memory_, registers_, soc.bus()),
      busy_(soc, registers_, memory_, code_table_, time_),
      port_(soc, uc_, registers_, memory_, code_table_, time_, *this),
      // NOLINTNEXTLINE(bugprone-throw-keyword-missing): a member named for the exceptions it takes, not one thrown
      unit_(soc, registers_, memory_, time_, config.tail_chain_cycles) {
  const auto top = image.symbol("_estack");
  if (!top) throw std::runtime_error("the image has no _estack symbol (the top of its stack)");
  estack_ = *top;
  // The value of _Min_Stack_Size is itself a size, not an address. An image without it gets a
  // limit equal to the top of the stack.
  stack_limit_ = estack_ - image.symbol("_Min_Stack_Size").value_or(0);
  unit_.set_stack_limit(stack_limit_);
  data_end_ = image.symbol("_end").value_or(kSramBase);
  heap_end_variable_ = image.symbol("__sbrk_heap_end");
  hal_delay_ = image.symbol("HAL_Delay");
  // A Thumb function's symbol has bit 0 set, while the instruction hook reports even addresses;
  // with the bit left in, classify() would find no match.
  if (hal_delay_) *hal_delay_ &= ~1u;
  // The range of main tells calls of HAL_Delay made directly from main from those made elsewhere;
  // on_code_in_full() counts the former as passes.
  if (const auto m = image.symbol("main")) {
    if (const ElfSymbol* f = image.function_at(*m & ~1u)) {
      main_begin_ = f->value & ~1u;
      main_end_ = main_begin_ + f->size;
    }
  }

  // Flash is mapped twice over one host buffer, so both addresses show the same bytes. Neither
  // mapping is writable: a store to flash comes back as UC_MEM_WRITE_PROT, which the
  // invalid-memory hook turns into a bus fault.
  check_uc(uc_mem_map_ptr(uc_, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, memory_.flash()), "map flash");
  check_uc(uc_mem_map_ptr(uc_, 0, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, memory_.flash()), "map the flash alias");
  check_uc(uc_mem_map_ptr(uc_, kSramBase, kSramSize, UC_PROT_ALL, memory_.sram()), "map SRAM");
  // CCM is mapped without execute permission, so a jump into it arrives at the invalid-memory hook
  // as UC_MEM_FETCH_PROT and becomes an instruction bus error.
  check_uc(uc_mem_map_ptr(uc_, kCcmBase, kCcmMemory.size, UC_PROT_READ | UC_PROT_WRITE, memory_.ccm()), "map CCM");

  auto read = +[](uc_engine*, std::uint64_t offset, unsigned size, void* user) -> std::uint64_t {
    return static_cast<CoreEngine*>(user)->on_read(kPeriphBase + static_cast<std::uint32_t>(offset), size);
  };
  auto write = +[](uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* user) {
    static_cast<CoreEngine*>(user)->on_write(kPeriphBase + static_cast<std::uint32_t>(offset), size, value);
  };
  // Unicorn passes an MMIO callback the offset within its mapping; the base is added back so that
  // on_read() sees the address the core used.
  auto ppb_read = +[](uc_engine*, std::uint64_t offset, unsigned size, void* user) -> std::uint64_t {
    return static_cast<CoreEngine*>(user)->on_read(kPpbBase + static_cast<std::uint32_t>(offset), size);
  };
  auto ppb_write = +[](uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* user) {
    static_cast<CoreEngine*>(user)->on_write(kPpbBase + static_cast<std::uint32_t>(offset), size, value);
  };
  // The peripheral space around its bit-band alias.
  constexpr std::uint32_t kAliasEnd = kPeriphAliasBase + kPeriphAliasSize;
  check_uc(uc_mmio_map(uc_, kPeriphBase, kPeriphAliasBase - kPeriphBase, read, this, write, this),
           "map the peripheral space");
  check_uc(uc_mmio_map(uc_, kAliasEnd, kPeriphBase + kPeriphSize - kAliasEnd, read, this, write, this),
           "map the peripheral space");
  map_bit_band(uc_);
  check_uc(uc_mmio_map(uc_, kPpbBase, kPpbSize, ppb_read, this, ppb_write, this), "map the system control space");

  uc_hook h = 0;
  auto code = +[](uc_engine*, std::uint64_t address, std::uint32_t size, void* user) {
    static_cast<CoreEngine*>(user)->on_code(static_cast<std::uint32_t>(address), size);
  };
  // A begin of 1 above an end of 0 is Unicorn's way of asking for the whole address space; the
  // other hooks below use the same range.
  check_uc(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(code), this, 1, 0), "hook instructions");
  hooks_.push_back(h);

  auto intr = +[](uc_engine*, std::uint32_t intno, void* user) {
    auto* e = static_cast<CoreEngine*>(user);
    // Set before anything else: an instruction hook that still fires before the emulator has
    // really stopped sees halted_ and neither counts nor changes anything.
    e->halted_ = true;
    switch (intno) {
      // The return is only noted here. run() unstacks it through exception_return() once the
      // emulator has stopped.
      case kExcpExceptionExit: e->stop_ = Stop::kReturn; break;
      case kExcpSwi: e->supervisor_call(); break;
      case kExcpUdef:
        // execute_never() raises the better fitting fault itself when it returns true, so a second
        // fault is raised only when it returns false.
        if (!e->execute_never(e->uc_reg(UC_ARM_REG_PC)))
          e->raise("UNDEFINSTR", "undefined instruction", kUndefInstr, kUsageFault, e->current_);
        break;
      case kExcpNoCp:
        e->raise("NOCP", "coprocessor instruction with the coprocessor disabled", kNoCp, kUsageFault, e->current_);
        break;
      case kExcpInvState: {
        // The branch that cleared the Thumb bit completed: the fault is at its target.
        const std::uint32_t target = e->uc_reg(UC_ARM_REG_PC) & ~1u;
        if (!e->execute_never(target)) {
          e->raise("INVSTATE", "execution in an invalid state (the Thumb bit clear)", kInvState, kUsageFault, target);
        }
        break;
      }
      case kExcpUnaligned: e->raise("UNALIGNED", "unaligned access", kUnaligned, kUsageFault, e->current_); break;
      case kExcpBkpt:
        e->raise("BKPT", "breakpoint instruction with no debugger attached", 0, kHardFault, e->current_);
        break;
      default:
        if (!e->execute_never(e->uc_reg(UC_ARM_REG_PC))) {
          e->raise("UNDEFINSTR", "emulator exception " + std::to_string(intno), kUndefInstr, kUsageFault, e->current_);
        }
        break;
    }
    uc_emu_stop(e->uc_);
  };
  check_uc(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(intr), this, 1, 0), "hook exceptions");
  hooks_.push_back(h);

  // Returning false makes uc_emu_start end with an error. run() looks at that error only if stop_
  // is still kNone, so the fault raised here decides what happens next.
  auto invalid_memory = +[](uc_engine*, uc_mem_type type, std::uint64_t address, int, std::int64_t, void* user) {
    auto* e = static_cast<CoreEngine*>(user);
    const auto a = static_cast<std::uint32_t>(address);
    switch (type) {
      case UC_MEM_FETCH_UNMAPPED:
      case UC_MEM_FETCH_PROT:
        if (e->execute_never(a)) break;
        // A failed fetch is blamed on the address fetched from, because the jump that led there
        // has completed. The data accesses below are blamed on current_, the instruction making
        // them, and also pass on the data address, for which kBfarValid is set.
        e->raise("IBUSERR", "instruction fetch from " + hex(a) + ", where no executable memory is", kIbusErr,
                 kBusFault, a);
        break;
      case UC_MEM_WRITE_PROT:
        e->raise("PRECISERR", "write to flash at " + hex(a), kPreciseErr | kBfarValid, kBusFault, e->current_, a);
        break;
      default: {
        // Any other kind that ends up here is worded as a read.
        const bool is_write = type == UC_MEM_WRITE_UNMAPPED;
        e->raise("PRECISERR", std::string(is_write ? "write to " : "read of ") + hex(a) + ", where nothing is mapped",
                 kPreciseErr | kBfarValid, kBusFault, e->current_, a);
        break;
      }
    }
    return false;
  };
  check_uc(uc_hook_add(uc_, &h, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(invalid_memory), this, 1, 0),
           "hook invalid accesses");
  hooks_.push_back(h);

  auto invalid_instruction = +[](uc_engine*, void* user) -> bool {
    auto* e = static_cast<CoreEngine*>(user);
    if (!e->execute_never(e->uc_reg(UC_ARM_REG_PC)))
      e->raise("UNDEFINSTR", "undefined instruction", kUndefInstr, kUsageFault, e->current_);
    return false;
  };
  check_uc(uc_hook_add(uc_, &h, UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(invalid_instruction), this, 1, 0),
           "hook invalid instructions");
  hooks_.push_back(h);
}

// Builds the memory a run starts from. loaded_ is set last because both this method and
// power_up_ram() use it to tell whether an earlier run may have left translations behind.
void CoreEngine::load() {
  std::memset(memory_.flash(), 0xFF, kFlashSize);  // erased flash
  // Every segment fits (check_fits_memory, in the constructor).
  for (const ElfSegment& s : segments_) {
    std::memcpy(memory_.at(s.load_address, static_cast<std::uint32_t>(s.bytes.size())), s.bytes.data(),
                s.bytes.size());
  }
  // The entries describe the instructions that were in flash before, so they must go before
  // anything is executed from the new contents.
  code_table_.clear();
  // Translations of an earlier run are of the code loaded then (flash is all a run executes from).
  if (loaded_) port_.note_code_changed(kFlashBase, kFlashSize);
  power_up_ram();
  loaded_ = true;
}

// Shared by load() and reset(). SRAM must be painted again each time: stack_lowest() takes a word
// that is no longer paint as used stack, and marks left by an earlier run would count for this
// one.
void CoreEngine::power_up_ram() const {
  std::memset(memory_.sram(), kPaint, kSramSize);
  std::memset(memory_.ccm(), 0, kCcmMemory.size);
  // Code run from SRAM before is gone (nothing is translated there unless an image ran code there).
  if (loaded_) drop_translations(uc_, kSramBase, kSramBase + kSramSize);
}

// Does what the core does at reset: stack pointer from word 0 of flash, start address from word 1.
// Flash must therefore hold the image already, which is why run() calls load() first.
void CoreEngine::reset_core() {
  std::uint32_t vectors[2];
  std::memcpy(vectors, memory_.flash(), sizeof vectors);  // VTOR is 0 after reset: the flash alias
  const std::uint32_t zero = 0;
  // Relies on Unicorn numbering R0 to R12 consecutively.
  for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r) uc_reg_write(uc_, r, &zero);
  // CONTROL is cleared before the stack pointers are written, so that SP means the main stack when
  // it gets its value.
  uc_set_reg(UC_ARM_REG_CONTROL, 0);
  uc_set_reg(UC_ARM_REG_PRIMASK, 0);
  uc_set_reg(UC_ARM_REG_BASEPRI, 0);
  uc_set_reg(UC_ARM_REG_FAULTMASK, 0);
  uc_set_reg(UC_ARM_REG_MSP, vectors[0]);
  uc_set_reg(UC_ARM_REG_SP, vectors[0]);
  uc_set_reg(UC_ARM_REG_LR, 0xFFFF'FFFFu);
  // stop_pc_ is kept even, and run() sets bit 0 again when it starts the emulator: a vector of
  // 0x08000189 gives 0x08000188 here and a start at 0x08000189.
  stop_pc_ = vectors[1] & ~1u;
  // No instruction has run at this point. run() looks for a fault at the top of its loop, ahead of
  // the first start.
  if ((vectors[1] & 1u) == 0) {
    raise("INVSTATE", "the reset vector " + hex(vectors[1]) + " has the Thumb bit clear", kInvState, kUsageFault,
          stop_pc_);
  }
}

// Decodes an instruction once and keeps what the hook needs to know about it in one word of flags.
// Addresses outside the table, such as code in SRAM, are decoded again on every call, so changed
// code there needs no invalidation.
Info CoreEngine::classify(std::uint32_t address) {
  const std::uint32_t in_flash = flash_offset(address);
  const bool cached = in_flash < kTableEnd;
  if (cached && (code_table_.at(in_flash) & kKnown)) return code_table_.at(in_flash);
  std::uint16_t halfwords[2] = {0, 0};
  uc_mem_read(uc_, address, halfwords, 4);
  const thumb::Insn insn = thumb::decode(halfwords[0], halfwords[1]);
  Info bits = insn.flags & kFlagBits;
  if (insn.flags & thumb::kAligned) bits |= (insn.address.base & 15u) << kBaseShift;
  // In the second halfword, bits 15, 14 and 12 set mark BL; B.W has bit 14 clear. So F000 F801 is
  // a call, and F000 B801 is a plain jump. The distinction matters to the busy-wait logic, for
  // which a backward call is no loop.
  const bool bl = insn.length == 4 && (halfwords[0] & 0xF800u) == 0xF000u && (halfwords[1] & 0xD000u) == 0xD000u;
  // The mask leaves out the register field: BLX R3 is 0x4798, and 0x4798 & 0xFF87 gives 0x4780.
  const bool blx = insn.length == 2 && (halfwords[0] & 0xFF87u) == 0x4780u;
  if (bl || blx) bits |= kCall;
  // SDIV, UDIV: the divisor register where an aligned access keeps its base.
  const bool divide = insn.length == 4 && (halfwords[0] & 0xFFD0u) == 0xFB90u && (halfwords[1] & 0xF0F0u) == 0xF0F0u;
  if (divide) bits |= kDivide | ((halfwords[1] & 15u) << kBaseShift);
  // These accesses may be unaligned unless CCR.UNALIGN_TRP is set. kSingle marks them for good and
  // kTrapped only while the trap is on, so that trap_singles() can update entries already cached.
  if (insn.address.width >= 2 && (insn.flags & thumb::kAligned) == 0) {
    bits |= kSingle | (unaligned_trap_ ? kTrapped : 0u);
  }
  // A low nibble of 0 in 0xBFxx is a hint such as NOP or WFI, not an IT. For an IT the whole word
  // is replaced, since its low eight bits now carry a state and not flags: 0xBF0C (ITE EQ) leaves
  // 0x0C. Users must test kIt before reading those bits as anything else.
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
    // Marking too much only costs a stack check at the next instruction, while leaving a form out
    // would let the stack pass its limit unseen. For example 0xB002 (ADD SP, #8) raises SP, but
    // 0xB082 (SUB SP, #8) fails the 0xFF80 comparison and is marked.
    if (!raises) bits |= kLowersSp;
  }
  if (hal_delay_ && address == *hal_delay_) bits |= kPass;
  if ((bits & kIt) == 0 && CycleModel::plain(cycles_.timing_at(address))) bits |= kPlainTime;
  bits |= kKnown;
  if (cached) {
    // kBreak does not come from decoding and may be set before the address is first executed;
    // storing bits alone would lose it.
    bits |= code_table_.at(in_flash) & kBreak;
    code_table_.at(in_flash) = bits;
  }
  return bits;
}

// Decides between two instructions whether the core must stop before the next one; true means it
// must, with stop_ saying why. check_now_ is cleared first because a step below may have to set it
// again.
bool CoreEngine::boundary() {
  check_now_ = false;
  if (error_) {
    stop_ = Stop::kError;
    return true;
  }
  if (stop_ != Stop::kNone) return true;  // a fault raised by a hook
  // Tested before the models are brought up to date and before exceptions, so no exception is
  // taken once the end is reached.
  if (time_.now >= time_.end) {
    stop_ = end_reached();
    return true;
  }
  try {
    sync();
  } catch (...) {
    error_ = std::current_exception();
    stop_ = Stop::kError;
    return true;
  }
  if (reset_requested_) {
    stop_ = Stop::kReset;
    return true;
  }
  if (takeable()) {
    if (port_.stepping() && !port_.steps_into_exceptions()) {
      check_now_ = true;  // taken after the step, as the chip's debugger steps with interrupts masked
      return false;
    }
    stop_ = Stop::kException;
    return true;
  }
  // sync() may have changed what is scheduled, so the next deadline is worked out afresh before
  // the core runs on.
  refresh_deadline();
  return false;
}

// Runs before the instruction executes and returns true if it must not execute now, either for a
// fault or because the core has to stop in front of it. The FPU's access rights come first, so a
// denied instruction does not start a floating-point context.
bool CoreEngine::checks(std::uint32_t address, Info bits) {
  if (bits & thumb::kFloat) {
    const std::uint32_t cpacr = soc_.scb().cpacr();
    // CP10 and CP11 have two bits each, from bit 20 and bit 22. The low bit of each is set for
    // both 01 and 11, so a CPACR of 0x00F00000 grants access and 0 does not.
    const bool granted = ((cpacr >> 20) & 1u) != 0 && ((cpacr >> 22) & 1u) != 0;
    if (!granted) {
      raise("NOCP", "floating-point instruction while CPACR denies the FPU (CP10/CP11 " + hex(cpacr) + ")", kNoCp,
            kUsageFault, address);
      return true;
    }
    switch (unit_.float_context(address, it_state_)) {
      case ExceptionUnit::FloatStart::kRun: break;
      case ExceptionUnit::FloatStart::kStopBefore:
        // The instruction runs when the core resumes at it: its breakpoint passed, its step not begun.
        port_.rerun_at(address);
        return true;
      case ExceptionUnit::FloatStart::kFault: raise(*unit_.fault()); return true;
    }
  }
  if ((bits & kDivide) && soc_.scb().divide_by_zero_trap()) {
    if (uc_reg(CoreRegisters::core_id((bits >> kBaseShift) & 15u)) == 0) {
      raise("DIVBYZERO", "divide by zero with CCR.DIV_0_TRP set", kDivByZero, kUsageFault, address);
      return true;
    }
  }
  if ((bits & kTrapped) && unaligned_single(address)) return true;
  if (bits & thumb::kAligned) {
    const unsigned base = (bits >> kBaseShift) & 15u;
    // SP is kept word-aligned by the core and a PC base is rounded down to a word, so neither can
    // be unaligned. For the others the base alone decides, because the offsets of these forms are
    // multiples of four.
    if (base != 13 && base != 15) {
      const std::uint32_t a = uc_reg(CoreRegisters::core_id(base));
      if (a & 3u) {
        if (bits & thumb::kFloat) fault_in_float_context();
        raise("UNALIGNED", "word-aligned access (LDRD/STRD/LDM/STM/VLDR/VSTR) at the unaligned address " + hex(a),
              kUnaligned, kUsageFault, address, a);
        return true;
      }
    }
  }
  if (bits & thumb::kSystem) {
    // CPS, MSR and the like may change the masks: decide again after the instruction.
    unit_.masks_changed();
    check_now_ = true;
  }
  if (bits & thumb::kWait) {
    // WFI/WFE: sleep until something is to be taken (or the end), then let it complete.
    try {
      // Sleeping jumps from one deadline to the next instead of stepping through time. max() keeps
      // time from going back when the deadline already lies behind, and sync() lets the models
      // raise what may wake the core.
      while (!takeable() && time_.now < time_.end) {
        refresh_deadline();
        time_.now = std::max(time_.now, time_.deadline);
        sync();
      }
    } catch (...) {
      fail_with_current_exception();
    }
    // The hook of the following instruction will take the exception that ended the sleep, so the
    // return address lies after the WFI.
    check_now_ = true;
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

void CoreEngine::on_code(std::uint32_t address, std::uint32_t size) {
  // Most instructions need nothing but the count and the busy-wait bookkeeping: nothing is due, no
  // debugger, no IT block, and nothing about them to check.
  const std::uint32_t in_flash = address - kFlashBase;
  // The subtraction wraps for an address below flash, so one comparison excludes both sides. An
  // entry of 0 lacks kKnown and sends the instruction the long way, where classify() fills it in.
  const Info bits = in_flash < kTableEnd ? code_table_.at(in_flash) : Info{0};
  const bool plain = (bits & (kKnown | kPlainTime)) == (kKnown | kPlainTime);
  if (!halted_ && it_state_ == 0)
    time_.now += plain ? cycles_.arrive_plain(address, size) : cycles_.arrive(address, size);
  if (!halted_ && !port_.attached() && !check_now_ && !sp_check_ && it_state_ == 0 && time_.now < time_.deadline &&
      (bits & (kKnown | kIt | kCheck | kLowersSp | kPass)) == kKnown) {
    current_ = address;
    // Called before this instruction's issue cost is added. The busy-wait object holds the same
    // time_, so it can move the clock forward itself.
    if (config_.fast_forward) busy_.follow(address, size, bits);
    time_.now += plain ? cycles_.issue_plain() : cycles_.issue(address, size);
    ++time_.instructions;
    return;
  }
  on_code_in_full(address, size);
}

// Handles what the short way in on_code() excludes: due events, a debugger, IT blocks, first
// encounters and instructions that need checking. Each early return halts before the instruction
// executes, so it is not counted and runs when the core resumes at it.
void CoreEngine::on_code_in_full(std::uint32_t address, std::uint32_t size) {
  if (halted_) return;
  current_ = address;
  // The emulator calls no hook for an instruction of an IT block whose condition fails: the
  // block's state is brought past the instructions it skipped to this one (a cycle each).
  while (it_state_ != 0 && address != it_next_) [[unlikely]] {
      // Reads only the first halfword, which is enough to tell a 2-byte from a 4-byte instruction.
      // If the last instructions of a block are skipped, the loop ends with it_state_ at 0 before
      // the current instruction, already outside the block, is handled.
      const std::uint8_t* code = memory_at(it_next_, 2);
      std::uint16_t first = 0;
      if (code != nullptr) std::memcpy(&first, code, 2);
      time_.now += cycles_.skip(it_next_, thumb::length(first));
      it_next_ += thumb::length(first);
      it_state_ = it_advance(it_state_);
    }
  time_.now += cycles_.arrive(address, size);
  // The emulator keeps the IT state of an IT block to itself, so the core never stops inside
  // one: what is due waits for the block's end (at most four instructions).
  const std::uint8_t in_block = it_state_;
  if (port_.attached()) [[unlikely]] {
    const std::uint32_t off = address - kFlashBase;
    const Info known = off < kTableEnd ? code_table_.at(off) : Info{0};
    if (in_block == 0 && port_.check(address, known)) {
      stop_ = Stop::kDebug;
      halt(address);
      return;
    }
  }
  // The state moves on at once, since it describes the instruction after this one; in_block keeps
  // the state this one runs under.
  if (it_state_ != 0) it_state_ = it_advance(it_state_);
  it_next_ = address + size;
  if ((check_now_ || time_.now >= time_.deadline) && in_block == 0) [[unlikely]] {
    if (boundary()) {
      halt(address);
      return;
    }
  }
  if (sp_check_) [[unlikely]] {
    sp_check_ = false;
    // The hook comes before its instruction executes, so a changed SP can be seen only here, at
    // the instruction after the one that may have lowered it.
    const std::uint32_t sp = uc_reg(UC_ARM_REG_SP);
    unit_.check_stack(sp, address);
  }
  const std::uint32_t in_flash = address - kFlashBase;
  Info bits = in_flash < kTableEnd ? code_table_.at(in_flash) : Info{0};
  if ((bits & kKnown) == 0) bits = classify(address);
  // The state applies to the instructions that follow, not to the IT itself. Reducing bits to
  // kKnown keeps the state in the low bits from being taken for flags below.
  if (bits & kIt) {
    it_state_ = static_cast<std::uint8_t>(bits & 0xFFu);
    bits = kKnown;
  }
  // An instruction of an IT block whose condition fails does nothing, and faults for nothing.
  const bool runs = in_block == 0 || condition_holds(in_block >> 4, uc_reg(UC_ARM_REG_XPSR));
  if (bits & kCheck) [[unlikely]] {
    if (runs && checks(address, bits)) {
      halt(address);
      return;
    }
  }
  if (bits & kLowersSp) sp_check_ = true;
  if (bits & kPass) [[unlikely]] {
    // At the first instruction of HAL_Delay, LR still holds the caller's return address. Bit 0 is
    // cleared for the comparison with main's half-open range.
    const std::uint32_t lr = uc_reg(UC_ARM_REG_LR) & ~1u;
    if (lr >= main_begin_ && lr < main_end_) {
      ++passes_;
      if (on_pass_) {
        try {
          on_pass_(passes_);
        } catch (...) {
          fail_with_current_exception();
        }
      }
    }
  }
  if (config_.fast_forward) busy_.track(address, size, bits, in_block);
  time_.now += runs ? cycles_.issue(address, size) : cycles_.skip(address, size);
  ++time_.instructions;
}

// Serves a load from a model's register. The models are brought to the present before the read, so
// the value belongs to this moment, and again after the access's cycles have passed. An exception
// that becomes due meanwhile waits for the next instruction's hook through check_now_.
std::uint64_t CoreEngine::on_read(std::uint32_t address, unsigned size) {
  try {
    sync();
    const std::uint32_t word = soc_.bus().read(address & ~3u);
    if (port_.watching()) port_.access(address, size, false, current_);
    time_.now += soc_.config().access_cycles;
    sync();
    if (soc_.nvic().anything_to_take() || reset_requested_) check_now_ = true;
    refresh_deadline();
    // A value that may differ next time makes the loop iteration unfit as proof that later ones
    // repeat it.
    if (config_.fast_forward && !soc_.bus().read_is_repeatable(address)) busy_.spoil();
    // The bus is read a whole word at a time and the wanted lanes are cut out: a byte at an
    // address ending in 2 is shifted right by 16 and masked with 0xFF.
    const unsigned shift = 8u * (address & 3u);
    const std::uint64_t mask = size >= 4 ? 0xFFFF'FFFFull : (1ull << (8u * size)) - 1u;
    return (word >> shift) & mask;
  } catch (...) {
    // A C++ exception must not unwind through the emulator's C frames, so it is stored and the
    // load is answered with 0.
    fail_with_current_exception();
    return 0;
  }
}

// Keeps the cached flags in line with CCR.UNALIGN_TRP. Entries already classified are updated by
// trap_singles(); later ones read unaligned_trap_ in classify().
void CoreEngine::follow_unaligned_trap() {
  const bool on = soc_.scb().unaligned_trap();
  if (on == unaligned_trap_) return;
  unaligned_trap_ = on;
  code_table_.trap_singles(on);
}

bool CoreEngine::unaligned_single(std::uint32_t address) {
  const thumb::Address where = code_table_.address_of(address, memory_);
  if (where.width < 2) return false;
  // A PC base reads as the instruction's address plus 4, rounded down to a word: at 0x08000102 it
  // is 0x08000104.
  std::uint32_t a = where.base == 15 ? (address + 4u) & ~3u : uc_reg(CoreRegisters::core_id(where.base));
  a += static_cast<std::uint32_t>(where.offset);
  if (where.index != thumb::kNoIndex) a += uc_reg(CoreRegisters::core_id(where.index)) << where.shift;
  // The width is a power of two, so width - 1 masks the bits that must be 0: a halfword at
  // 0x20000001 leaves 1 and faults.
  if ((a & (where.width - 1u)) == 0) return false;
  raise("UNALIGNED",
        std::string(where.width == 2 ? "halfword" : "word") + " access at the unaligned address " + hex(a) +
            " with CCR.UNALIGN_TRP set",
        kUnaligned, kUsageFault, address, a);
  return true;
}

void CoreEngine::map_bit_band(uc_engine* uc) {
  // Whatever the access's width, it reads the one bit as 0 or 1 and writes bit 0 of its value
  // to the bit; the alias address's low two bits are not looked at.
  auto read = +[](uc_engine*, std::uint64_t offset, unsigned, void* user) -> std::uint64_t {
    return static_cast<CoreEngine*>(user)->on_bit_band_read(kSramAliasBase + static_cast<std::uint32_t>(offset));
  };
  auto write = +[](uc_engine*, std::uint64_t offset, unsigned, std::uint64_t value, void* user) {
    static_cast<CoreEngine*>(user)->on_bit_band_write(kSramAliasBase + static_cast<std::uint32_t>(offset), value);
  };
  auto periph_read = +[](uc_engine*, std::uint64_t offset, unsigned, void* user) -> std::uint64_t {
    return static_cast<CoreEngine*>(user)->on_bit_band_read(kPeriphAliasBase + static_cast<std::uint32_t>(offset));
  };
  auto periph_write = +[](uc_engine*, std::uint64_t offset, unsigned, std::uint64_t value, void* user) {
    static_cast<CoreEngine*>(user)->on_bit_band_write(kPeriphAliasBase + static_cast<std::uint32_t>(offset), value);
  };
  check_uc(uc_mmio_map(uc, kSramAliasBase, kSramAliasSize, read, this, write, this), "map SRAM's bit-band alias");
  check_uc(uc_mmio_map(uc, kPeriphAliasBase, kPeriphAliasSize, periph_read, this, periph_write, this),
           "map the peripherals' bit-band alias");
}

namespace {
// The byte and bit an alias address stands for: alias = base + 32 * byte + 4 * bit.
struct BitBanded {
  std::uint32_t address = 0;  // of the byte, in the aliased region
  unsigned bit = 0;           // 0-7 in that byte
};
// The arithmetic undoes the alias formula: offset 0x34 is 52, so the byte is 52 / 32 = 1 and the
// bit is (52 / 4) & 7 = 5.
BitBanded bit_banded(std::uint32_t alias) {
  const bool sram = alias < kPeriphAliasBase;
  const std::uint32_t offset = alias - (sram ? kSramAliasBase : kPeriphAliasBase);
  return {(sram ? kSramBase : kPeriphBase) + (offset >> 5), (offset >> 2) & 7u};
}
}  // namespace

std::uint64_t CoreEngine::on_bit_band_read(std::uint32_t alias) {
  const BitBanded b = bit_banded(alias);
  // SRAM is read straight from its buffer, while a peripheral bit goes through on_read() and so
  // has the timing and side effects of a register read.
  if (alias < kPeriphAliasBase) return (memory_.sram()[b.address - kSramBase] >> b.bit) & 1u;
  const std::uint32_t word = static_cast<std::uint32_t>(on_read(b.address & ~3u, 4));
  return (word >> (8u * (b.address & 3u) + b.bit)) & 1u;
}

void CoreEngine::on_bit_band_write(std::uint32_t alias, std::uint64_t value) {
  const BitBanded b = bit_banded(alias);
  const bool set = (value & 1u) != 0;
  if (alias < kPeriphAliasBase) {
    std::uint8_t& byte = memory_.sram()[b.address - kSramBase];
    byte = static_cast<std::uint8_t>(set ? byte | (1u << b.bit) : byte & ~(1u << b.bit));
    // A watchpoint is told the real byte behind the alias, not the alias address.
    if (port_.watching()) port_.access(b.address, 1, true, current_);
    busy_.spoil();
    return;
  }
  // A read-modify-write of the register's word through the bus, each access at the bus's cost.
  const std::uint32_t at = b.address & ~3u;
  const std::uint32_t mask = 1u << (8u * (b.address & 3u) + b.bit);
  const auto word = static_cast<std::uint32_t>(on_read(at, 4));
  // on_read() answers 0 when it fails. Going on would write that 0, with at most one bit set, back
  // over the register.
  if (error_) return;
  on_write(at, 4, set ? word | mask : word & ~mask);
}

void CoreEngine::on_write(std::uint32_t address, unsigned size, std::uint64_t value) {
  try {
    sync();
    // A narrower store reaches the register in its byte lanes.
    const unsigned shift = 8u * (address & 3u);
    const std::uint64_t mask = size >= 4 ? 0xFFFF'FFFFull : (1ull << (8u * size)) - 1u;
    soc_.bus().write(address & ~3u, static_cast<std::uint32_t>((value & mask) << shift));
    if ((address & ~3u) == CycleModel::kFlashAcr) cycles_.flash_changed();
    if (port_.watching()) port_.access(address, size, true, current_);
    // Done after the bus write, so that the new CCR value is the one read.
    if (address >= kPpbBase) follow_unaligned_trap();  // CCR is in the system control space
    time_.now += soc_.config().access_cycles;
    sync();
    if (soc_.nvic().anything_to_take() || reset_requested_) check_now_ = true;
    refresh_deadline();
    busy_.spoil();
  } catch (...) {
    fail_with_current_exception();
  }
}

// Returns false with failure_ set if the exception could not be entered. return_address is passed
// by value, so run() may hand over stop_pc_ itself even though the unit puts the place to continue
// into it.
bool CoreEngine::enter(int exception, std::uint32_t return_address) {
  if (!unit_.enter(exception, return_address, false, stop_pc_)) {
    failure_ = unit_.failure();
    return false;
  }
  check_now_ = true;
  // The handler is no continuation of the loop the core was in, so an iteration begun before the
  // entry must not be compared with one after it.
  busy_.forget();
  cycles_.break_line();
  // An error while stacking does not prevent the entry, but it starts the time limit that
  // bound_fault_handlers() sets.
  if (const std::string stacking = unit_.take_stacking_error(); !stacking.empty()) bound_fault_handlers(stacking);
  return true;
}

void CoreEngine::exception_return() {
  std::uint32_t resume_at = 0;
  switch (unit_.leave(current_, resume_at)) {
    case ExceptionUnit::Return::kResumed:
      stop_pc_ = resume_at;
      check_now_ = true;
      busy_.forget();
      cycles_.break_line();
      fault_handler_left();
      break;
    case ExceptionUnit::Return::kFault: raise(*unit_.fault()); break;
    case ExceptionUnit::Return::kFailed:
      failure_ = unit_.failure();
      stop_ = Stop::kFailed;
      break;
  }
}

// Turns the recorded fault into an exception entry. Whether one took place is told by the unit's
// entry count: if it has not moved, the core cannot go on and the run fails with the words in
// failure_.
void CoreEngine::take_fault() {
  const std::uint64_t before = unit_.entries();
  failure_ = unit_.take_fault(*fault_, stop_pc_);
  fault_.reset();
  if (unit_.entries() == before) {
    stop_ = Stop::kFailed;  // not taken: a lockup, or no handler to enter
    return;
  }
  stop_ = Stop::kNone;
  check_now_ = true;
  busy_.forget();
  unit_.take_stacking_error();  // the fault's words come first
  bound_fault_handlers(failure_);
}

// Gives the firmware's fault handlers a limited time, after which the run counts as failed with
// these words. A second fault within that time changes neither the words nor the limit. With a
// bound of 500 cycles, a fault at cycle 1000 would end the run at 1500, or at run_end_ if that is
// sooner.
void CoreEngine::bound_fault_handlers(const std::string& words) {
  if (fault_bound_) return;
  fault_failure_ = words;
  fault_bound_ = time_.now + kFaultBound;
  time_.end = std::min(run_end_, *fault_bound_);
  refresh_deadline();
}

CoreEngine::Stop CoreEngine::end_reached() {
  // time_.end may be the run's own end or the fault limit. If both fall on the same cycle, the
  // failure wins over the used-up budget.
  if (fault_bound_ && time_.now >= *fault_bound_) {
    failure_ = fault_failure_;
    return Stop::kFailed;
  }
  return Stop::kBudget;
}

// Lifts the time limit once none of the four fault exceptions is active. Returning from a fault
// nested in another leaves the limit in place, because the outer one is still active.
void CoreEngine::fault_handler_left() {
  if (!fault_bound_) return;
  const Nvic& nvic = soc_.nvic();
  for (const int e : {kHardFault, kMemManage, kBusFault, kUsageFault}) {
    if (nvic.is_active(e)) return;
  }
  fault_bound_.reset();
  time_.end = run_end_;
  refresh_deadline();
}

// Raises the fault itself and then returns true, so a caller raises its own only on false. The
// Thumb bit, bit 24 of xPSR, is looked at first: with it clear, the address is not what is wrong.
bool CoreEngine::execute_never(std::uint32_t pc) {
  if ((uc_reg(UC_ARM_REG_XPSR) & (1u << 24)) == 0) {
    // The emulator decodes the target of a branch to an even address as an ARM instruction.
    raise("INVSTATE", "execution in an invalid state (the Thumb bit clear)", kInvState, kUsageFault, pc & ~1u);
    return true;
  }
  const bool peripheral = pc >= kPeriphBase && pc < kPeriphBase + kPeriphSize;
  if (!peripheral && pc < kPpbBase) return false;
  raise("IACCVIOL", "instruction fetch from " + hex(pc) + ", in an execute-never region", kIaccViol, kMemManage, pc);
  return true;
}

void CoreEngine::supervisor_call() {
  // The emulator reports the SVC with PC past it: the handler returns there.
  stop_pc_ = uc_reg(UC_ARM_REG_PC);
  // An SVC that cannot preempt the running code must not stay pending until later, so it goes the
  // way of a fault.
  if (unit_.escalates(kSvCall)) {
    raise("SVC", "SVC at an execution priority SVCall does not preempt", 0, kSvCall, stop_pc_);
    return;
  }
  stop_ = Stop::kException;
  // It is pended and not entered here, so run() chooses among all pending exceptions and one of
  // higher priority still goes first.
  soc_.nvic().set_pending(kSvCall);
}

// Does by hand what the faulting instruction would have done on starting a floating-point context,
// if none is active and ASPEN is set: FPSCR takes its default and CONTROL.FPCA is set. Exception
// entry then sees an active context and stacks accordingly.
void CoreEngine::fault_in_float_context() {
  const std::uint32_t control = uc_reg(UC_ARM_REG_CONTROL);
  if ((control & 4u) != 0 || (soc_.fpu().fpccr() & FpuRegs::kAspen) == 0) return;
  uc_set_reg(UC_ARM_REG_FPSCR, soc_.fpu().fpdscr());
  uc_set_reg(UC_ARM_REG_CONTROL, control | 4u);
}

// Runs from power-on until the clock reaches `until`, a point on the Soc's clock and not a
// duration, unless something ends the run sooner. An `until` that is already past ends it at the
// first boundary.
RunOutcome CoreEngine::run(Cycle until) {
  RunOutcome outcome;
  time_.end = run_end_ = until;
  fault_bound_.reset();
  fault_failure_.clear();
  time_.now = soc_.now();
  time_.instructions = time_.skipped = passes_ = 0;
  unit_.restart();
  reset_requested_ = false;
  it_state_ = 0;
  fault_.reset();
  error_ = nullptr;
  failure_.clear();
  busy_.forget();
  cycles_.break_line();
  cycles_.flash_changed();
  // The request arrives in the middle of a register write, so it is only noted; boundary() stops
  // the core before the next instruction.
  soc_.scb().on_reset_request = [this] { reset_requested_ = true; };
  load();
  reset_core();
  refresh_deadline();
  port_.attach_if_present();
  // A used-up budget moves the scheduler to the end, any other reason only to the time the core
  // has reached. max() keeps the target from lying behind the Soc's present time.
  auto finish = [&](RunOutcome::Reason reason) {
    outcome.reason = reason;
    if (reason == RunOutcome::Reason::kBudget) {
      soc_.scheduler().advance_to(std::max(time_.end, soc_.now()));
    } else {
      soc_.scheduler().advance_to(std::max(time_.now, soc_.now()));
    }
    return outcome;
  };
  try {
    if (port_.attached() && !port_.serve(Halt{Halt::Reason::kReset, stop_pc_, 0, WatchKind::kWrite, {}}, outcome)) {
      return outcome;
    }
    while (true) {
      if (stop_ == Stop::kFault) {
        take_fault();
        // A debugger sees the fault at the handler's first instruction; the handler runs when it
        // resumes.
        if (port_.attached() &&
            !port_.serve(Halt{Halt::Reason::kFault, stop_pc_, 0, WatchKind::kWrite, failure_}, outcome)) {
          return outcome;
        }
        if (stop_ == Stop::kFailed) {
          outcome.failure = failure_;
          return finish(RunOutcome::Reason::kFailed);
        }
      }
      if (port_.interrupt_requested() &&
          !port_.serve(Halt{Halt::Reason::kInterrupt, stop_pc_, 0, WatchKind::kWrite, {}}, outcome)) {
        return outcome;
      }
      stop_ = Stop::kNone;
      halted_ = false;
      // Forces boundary() at the first instruction, since an exception may have become due while
      // the emulator stood still.
      check_now_ = true;
      busy_.resume();
      // Must come before the start: the emulator would otherwise go on executing translations of
      // the code as it was before the change.
      port_.retranslate_changed_code();
      follow_unaligned_trap();  // a debugger may have written CCR
      // Bit 0 selects Thumb state. The end address is odd and so matches no instruction, and the
      // two zeros set no limit of time or count: the hooks are what stops the emulator.
      const uc_err err = uc_emu_start(uc_, stop_pc_ | 1u, 0xFFFF'FFFFu, 0, 0);
      // A stored exception goes before whatever stop_ says and ends the run through the handlers
      // below.
      if (error_) std::rethrow_exception(error_);
      switch (stop_) {
        case Stop::kNone:
          if (err != UC_ERR_OK) {
            outcome.failure =
                std::string("the emulator stopped at ") + hex(uc_reg(UC_ARM_REG_PC)) + ": " + uc_strerror(err);
            return finish(RunOutcome::Reason::kFailed);
          }
          stop_pc_ = uc_reg(UC_ARM_REG_PC);  // after a WFI the emulator returns by itself
          break;
        case Stop::kFault: break;  // taken at the top of the loop
        case Stop::kBudget:
          if (port_.attached()) port_.serve(Halt{Halt::Reason::kEnd, stop_pc_, 0, WatchKind::kWrite, {}}, outcome);
          return finish(RunOutcome::Reason::kBudget);
        case Stop::kDebug:
          if (!port_.serve(port_.pending_halt(), outcome)) return outcome;
          break;
        case Stop::kReset: return finish(RunOutcome::Reason::kResetRequested);
        case Stop::kError: std::rethrow_exception(error_);
        case Stop::kFailed:
          outcome.failure = failure_;
          if (port_.attached() && fault_bound_)
            port_.serve(Halt{Halt::Reason::kFault, stop_pc_, 0, WatchKind::kWrite, failure_}, outcome);
          return finish(RunOutcome::Reason::kFailed);
        case Stop::kException: {
          if (!takeable()) break;  // an SVC pended above is taken here as well
          const int e = *soc_.nvic().preempting();
          if (!enter(e, stop_pc_)) {
            outcome.failure = failure_;
            return finish(RunOutcome::Reason::kFailed);
          }
          if (port_.stepping() && port_.steps_into_exceptions()) port_.stepped_into_handler(stop_pc_);
          break;
        }
        case Stop::kReturn:
          exception_return();
          // This has to be tested here, because the next round sets stop_ to kNone. A fault during
          // the return is left in stop_ and taken at the top of the loop.
          if (stop_ == Stop::kFailed) {
            outcome.failure = failure_;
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

void CoreEngine::reset() {
  // The board's models, time and RAM from power-on; flash keeps what it holds, a debugger's
  // `load` included, as the chip's does.
  soc_.power_on();
  time_.now = soc_.now();
  power_up_ram();
  reset_core();
  busy_.forget();
  cycles_.break_line();
  cycles_.flash_changed();
  it_state_ = 0;
  fault_bound_.reset();
  time_.end = run_end_;
  time_.instructions = time_.skipped = passes_ = 0;  // the figures start again with the run
  unit_.restart();
  refresh_deadline();
}

// Finds the deepest stack use by searching upwards from the end of data and heap for the first
// word that is not all paint. Returns 0 if no such word is found or the stack's top is not in
// SRAM. A word the stack wrote with the paint's own value cannot be told from an unused one.
std::uint32_t CoreEngine::stack_lowest() const {
  if (estack_ <= kSramBase || estack_ > kSramBase + kSramSize) return 0;
  std::uint32_t from = std::max(data_end_, kSramBase);
  if (heap_end_variable_) {
    std::uint32_t heap = 0;
    if (const std::uint8_t* p = memory_at(*heap_end_variable_, 4)) std::memcpy(&heap, p, 4);
    // The heap's end is used only if it lies between the data and the stack's top; otherwise heap
    // contents would be taken for stack, or the search would start at a meaningless address.
    if (heap > from && heap < estack_) from = heap;
  }
  // Rounds up to a whole word, so 0x20000105 becomes 0x20000108 and the last bytes of data are not
  // read as stack.
  from = (from + 3u) & ~3u;
  for (std::uint32_t a = from; a < estack_; a += 4) {
    const std::uint8_t* p = memory_.sram() + (a - kSramBase);
    if (p[0] != kPaint || p[1] != kPaint || p[2] != kPaint || p[3] != kPaint) return a;
  }
  return 0;
}

// Counts cover the time since the run began or since the last reset(), which sets them back to
// zero. heap_end is filled in only when the variable holds a plausible address.
ImageFigures CoreEngine::figures() const {
  ImageFigures f;
  f.instructions = time_.instructions;
  f.skipped = time_.skipped;
  f.exceptions = unit_.entries();
  f.passes = passes_;
  f.retranslations = port_.retranslations();
  f.stack_top = estack_;
  f.stack_limit = stack_limit_;
  f.stack_lowest = stack_lowest();
  if (heap_end_variable_) {
    std::uint32_t heap = 0;
    if (const std::uint8_t* p = memory_at(*heap_end_variable_, 4)) std::memcpy(&heap, p, 4);
    // Before the start-up has cleared .bss the variable holds SRAM's paint, no heap end.
    if (heap >= data_end_ && heap <= estack_) f.heap_end = heap;
  }
  return f;
}

}  // namespace sim
