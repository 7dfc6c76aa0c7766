// The debugger's access to the image core (Sim/cpu/image/debug.h): its view of the registers and
// memory, its breakpoints (kept in the code table, no instruction patched) and watchpoints (memory
// hooks placed only while one needs them), steps and halts, and the code it changed, translated
// again once when the core resumes.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "Sim/cpu/image/core_shared.h"
#include "Sim/cpu/image/debug.h"

namespace sim {

struct RunOutcome;

class DebugPort final : public DebugAccess {
 public:
  // What the port needs of the core it halts.
  class Core {
   public:
    virtual std::uint32_t halted_pc() const = 0;   // where the core resumes
    virtual std::uint32_t current_pc() const = 0;  // the instruction under way (in a memory hook)
    virtual void set_halted_pc(std::uint32_t pc) = 0;
    virtual void registers_written() = 0;  // a register the core caches may have changed
    virtual void resumed() = 0;            // the core decides again at its next instruction
    virtual void reset() = 0;              // the core and the board's models from power-on
   protected:
    ~Core() = default;
  };

  DebugPort(Soc& soc, uc_engine* uc, CoreRegisters registers, ImageMemory& memory, code::Table& code, CoreTime& time,
            Core& core);

  void set_debugger(Debugger* debugger) { debugger_ = debugger; }
  bool has_debugger() const { return debugger_ != nullptr; }
  // Breakpoints, watchpoints and steps in force.
  bool attached() const { return attached_; }
  void attach_if_present() { attached_ = debugger_ != nullptr; }
  // Asked from the run loop: whether the debugger wants the core (every 10 ms of wall time at most).
  bool interrupt_requested();

  // Before an instruction at `address` outside an IT block: whether the core halts here (then
  // pending_halt() says why).
  bool check(std::uint32_t address, code::Info bits);
  const Halt& pending_halt() const { return pending_halt_; }
  // Stepping, and whether a step may go into what is pending.
  bool stepping() const { return stepping_; }
  bool steps_into_exceptions() const { return step_interrupts_; }
  // A step into what was pending ends at its handler's first instruction, at `pc`.
  void stepped_into_handler(std::uint32_t pc);
  // The core stops before the instruction at `address` to set it up and runs it on resuming: its
  // breakpoint passed, its step not begun.
  void rerun_at(std::uint32_t address) {
    if (attached_) resume_from_ = address;
    step_started_ = false;
  }

  // Hands the halted core to the debugger; false when the run is to end.
  bool serve(const Halt& halt, RunOutcome& outcome);

  // A load or store of the firmware's, for the watchpoints; `pc` the instruction making it.
  bool watching() const { return !watches_.empty(); }
  void access(std::uint32_t address, std::uint32_t size, bool write, std::uint32_t pc);

  // Code changed (by the debugger, a new load of the image, or a hook that needs new
  // translations): translated again, once, when the core resumes.
  void note_code_changed(std::uint32_t address, std::uint32_t size);
  void retranslate_changed_code();
  std::uint64_t retranslations() const { return retranslations_; }

  // ---- DebugAccess ----
  std::uint32_t reg(int number) const override;
  void set_reg(int number, std::uint32_t value) override;
  bool read_memory(std::uint32_t address, std::uint8_t* out, std::uint32_t size) override;
  bool write_memory(std::uint32_t address, const std::uint8_t* bytes, std::uint32_t size) override;
  bool add_breakpoint(std::uint32_t address, bool hardware) override;
  bool remove_breakpoint(std::uint32_t address, bool hardware) override;
  bool add_watchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length) override;
  bool remove_watchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length) override;
  std::uint64_t cycle() const override { return time_.now; }

 private:
  struct Watch {
    WatchKind kind;
    std::uint32_t address, length;
  };
  void mark_break(std::uint32_t address, bool on);
  void update_watch_hooks();
  void detach();

  Soc& soc_;
  uc_engine* uc_;
  CoreRegisters registers_;
  ImageMemory& memory_;
  code::Table& code_;
  CoreTime& time_;
  Core& core_;

  Debugger* debugger_ = nullptr;
  bool attached_ = false;
  bool halt_pending_ = false;  // halt before the next instruction (a watchpoint hit, a step done)
  Halt pending_halt_;
  bool stepping_ = false, step_started_ = false, step_interrupts_ = false;
  std::optional<std::uint32_t> resume_from_;  // a breakpoint here is passed once, on resuming
  std::vector<std::uint32_t> hardware_breaks_, software_breaks_;
  std::vector<Watch> watches_;
  uc_hook read_watch_hook_ = 0, write_watch_hook_ = 0;
  std::chrono::steady_clock::time_point last_poll_{};
  std::optional<std::pair<std::uint32_t, std::uint32_t>> code_changed_;  // offsets into flash
  std::uint64_t retranslations_ = 0;  // over the core's life: the translation space is never given back
};

}  // namespace sim
