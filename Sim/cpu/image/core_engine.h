// The image core's set-up and run loop: the Unicorn instance made a Cortex-M4, the chip's
// memories and the SoC's bus mapped into it, the hooks (instructions, accesses, the emulator's
// exceptions, invalid memory and instructions), the checks the emulator does not make, and the
// run from the reset vector to the end of the budget. The pieces it drives: ExceptionUnit
// (exception entry and return), BusyWait (the fast-forward), DebugPort (the debugger's access).
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Sim/cpu/image/busy_wait.h"
#include "Sim/cpu/image/core_shared.h"
#include "Sim/cpu/image/cycle_model.h"
#include "Sim/cpu/image/debug_port.h"
#include "Sim/cpu/image/exception_unit.h"
#include "Sim/cpu/image/image_core.h"

namespace sim {

class CoreEngine final : private DebugPort::Core {
 public:
  CoreEngine(Soc& soc, const ElfImage& image, ImageCoreConfig config);
  ~CoreEngine() = default;
  CoreEngine(const CoreEngine&) = delete;
  CoreEngine& operator=(const CoreEngine&) = delete;
  CoreEngine(CoreEngine&&) = delete;
  CoreEngine& operator=(CoreEngine&&) = delete;

  RunOutcome run(Cycle until);
  ImageFigures figures() const;
  void set_debugger(Debugger* debugger) { port_.set_debugger(debugger); }
  void set_on_pass(std::function<void(std::uint64_t)> on_pass) { on_pass_ = std::move(on_pass); }
  // Flash, SRAM or CCM as they hold now; null elsewhere.
  const std::uint8_t* memory_at(std::uint32_t address, std::uint32_t size) const { return memory_.at(address, size); }

 private:
  enum class Stop { kNone, kException, kReturn, kFault, kBudget, kReset, kError, kFailed, kDebug };

  // ---- what the debugger's port asks of the core ----
  std::uint32_t halted_pc() const override { return stop_pc_; }
  std::uint32_t current_pc() const override { return current_; }
  void set_halted_pc(std::uint32_t pc) override { stop_pc_ = pc; }
  void registers_written() override { unit_.masks_changed(); }
  void resumed() override { check_now_ = true; }
  void reset() override;

  // ---- set-up ----
  // Opened as a plain Thumb core and made a Cortex-M4 before anything else: with the M-class
  // mode flag the emulator builds a Cortex-M33.
  static uc_engine* open_emulator();
  // load() then copies every segment without a failure to report.
  static std::vector<ElfSegment> fitting_segments(const ElfImage& image) {
    check_fits_memory(image);
    return image.segments();
  }
  void load();                // the image into flash, and power_up_ram()
  void power_up_ram() const;  // SRAM painted, CCM cleared
  void reset_core();

  // ---- registers ----
  std::uint32_t uc_reg(int id) const { return registers_.get(id); }
  void uc_set_reg(int id, std::uint32_t v) const { registers_.set(id, v); }

  // ---- time ----
  void refresh_deadline() { time_.refresh_deadline(soc_.scheduler()); }
  // The scheduler brought to the core's time: everything due by then runs.
  void sync() { soc_.scheduler().advance_to(time_.now); }
  void fail_with_current_exception() {
    error_ = std::current_exception();
    check_now_ = true;
    time_.deadline = 0;
  }

  // ---- decisions ----
  code::Info classify(std::uint32_t address);
  bool takeable() { return unit_.takeable(); }
  bool boundary();  // at an instruction's start, when something may have to happen
  bool checks(std::uint32_t address, code::Info bits);
  // CCR.UNALIGN_TRP followed into the code table (kTrapped) when it has changed.
  void follow_unaligned_trap();
  // The address of the kSingle instruction at `address` unaligned for its width: UNALIGNED raised.
  bool unaligned_single(std::uint32_t address);
  void halt(std::uint32_t address) {
    stop_pc_ = address;
    halted_ = true;
    uc_emu_stop(uc_);
  }
  void raise(const char* cause, std::string what, std::uint32_t cfsr, int exception, std::uint32_t pc,
             std::optional<std::uint32_t> address = std::nullopt) {
    if (!fault_) fault_ = Fault{cause, std::move(what), cfsr, exception, pc, address, std::nullopt};
    stop_ = Stop::kFault;
  }
  void raise(const Fault& f) {
    raise(f.cause, f.what, f.cfsr, f.exception, f.pc, f.address);
    fault_->on_frame_with = f.on_frame_with;
  }
  // Where the emulator reports an exception, the faults the chip takes there instead: an
  // instruction fetched from an execute-never region (IACCVIOL), a branch to an even address
  // (INVSTATE on the target), an SVC that cannot preempt (escalated). True when raised.
  bool execute_never(std::uint32_t pc);
  void supervisor_call();
  // A floating-point instruction that faults runs with its context started, as the chip's
  // does: the fault's frame is the floating-point one.
  void fault_in_float_context();
  // The run's budget used up, or the bound on time in a fault handler (kFaultBound).
  Stop end_reached();
  // After an exception return: the fault handlers all left, the bound is lifted.
  void fault_handler_left();

  // ---- exceptions (the unit's, with what the run loop does after them) ----
  bool enter(int exception, std::uint32_t return_address);
  void exception_return();
  void take_fault();
  // A fault handler entered: the run fails in `words` after kFaultBound in the fault handlers.
  void bound_fault_handlers(const std::string& words);

  // ---- hooks ----
  void on_code(std::uint32_t address, std::uint32_t size);
  [[gnu::noinline]] void on_code_in_full(std::uint32_t address, std::uint32_t size);
  std::uint64_t on_read(std::uint32_t address, unsigned size);
  // The bit-band aliases mapped into `uc` (their accesses come to this core).
  void map_bit_band(uc_engine* uc);
  std::uint64_t on_bit_band_read(std::uint32_t alias);
  void on_bit_band_write(std::uint32_t alias, std::uint64_t value);
  void on_write(std::uint32_t address, unsigned size, std::uint64_t value);

  std::uint32_t stack_lowest() const;

  Soc& soc_;
  ImageCoreConfig config_;
  std::vector<ElfSegment> segments_;
  ImageMemory memory_;
  code::Table code_table_;
  struct Close {
    void operator()(uc_engine* uc) const { uc_close(uc); }
  };
  std::unique_ptr<uc_engine, Close> emulator_;
  uc_engine* uc_;  // emulator_'s
  CoreRegisters registers_;
  CoreTime time_;
  CycleModel cycles_;  // what each instruction costs
  BusyWait busy_;
  DebugPort port_;
  ExceptionUnit unit_;

  // What the image's symbols say.
  std::uint32_t estack_ = 0, stack_limit_ = 0, data_end_ = 0;
  std::optional<std::uint32_t> heap_end_variable_, hal_delay_;
  std::uint32_t main_begin_ = 0, main_end_ = 0;  // main's code

  std::vector<uc_hook> hooks_;
  bool loaded_ = false;  // an image was loaded before (its translations are dropped)
  std::function<void(std::uint64_t)> on_pass_;

  // Run state.
  bool check_now_ = false;  // the next instruction's start decides again (boundary)
  bool halted_ = false;     // the emulator is asked to stop: the hooks do nothing more
  bool reset_requested_ = false;
  Stop stop_ = Stop::kNone;
  std::uint32_t stop_pc_ = 0;  // where the core resumes
  std::exception_ptr error_;   // thrown by a model inside a hook, rethrown by the run loop
  std::string failure_;
  std::optional<Fault> fault_;
  std::uint32_t current_ = 0;    // the address of the instruction under way
  bool sp_check_ = false;        // SP may have gone down: checked at the next instruction
  std::uint8_t it_state_ = 0;    // ITSTATE of the instruction about to run, inside an IT block
  std::uint32_t it_next_ = 0;    // and that instruction's address
  std::uint64_t passes_ = 0;     // main-loop passes begun
  bool unaligned_trap_ = false;  // CCR.UNALIGN_TRP as the code table has it

  // A fault taken: the image's handler runs; the run fails once it has spent kFaultBound of
  // virtual time inside the fault handlers (a handler that loops), with the first fault's words.
  static constexpr Cycle kFaultBound = ms(1);
  Cycle run_end_ = 0;
  std::optional<Cycle> fault_bound_;
  std::string fault_failure_;
};

}  // namespace sim
