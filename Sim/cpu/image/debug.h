// What a debugger sees of the emulated core, and how the core hands control to one. The core
// (Sim/cpu/image/image_core.h) calls Debugger::halted() from its run loop whenever it stops for the
// debugger (at reset, a breakpoint, a watchpoint, a finished step, an interrupt request); the
// debugger serves its client from inside that call, reading and writing through DebugAccess,
// and returns what the core does next. Virtual time stands still meanwhile: nothing scheduled
// runs while the core is halted.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

// Register numbers, as the target description (`gdb_target_xml`) gives them to gdb.
namespace debug_reg {
inline constexpr int kR0 = 0;  // r0 ... r12 are 0 ... 12
inline constexpr int kSp = 13, kLr = 14, kPc = 15, kXpsr = 16;
inline constexpr int kMsp = 17, kPsp = 18, kPrimask = 19, kBasepri = 20, kFaultmask = 21, kControl = 22;
inline constexpr int kS0 = 23;  // s0 ... s31 are 23 ... 54
inline constexpr int kFpscr = 55;
inline constexpr int kCount = 56;
}  // namespace debug_reg

enum class WatchKind : std::uint8_t { kWrite, kRead, kAccess };

struct Halt {
  enum class Reason : std::uint8_t { kReset, kBreakpoint, kWatchpoint, kStep, kInterrupt, kFault, kEnd };
  Reason reason = Reason::kReset;
  std::uint32_t pc = 0;
  std::uint32_t data_address = 0;  // kWatchpoint: the address accessed
  WatchKind watch = WatchKind::kWrite;
  std::string fault;  // kFault: what the run's fault event says in words
};

// The debugger's view of the halted core and board.
class DebugAccess {
 public:
  virtual ~DebugAccess() = default;
  virtual std::uint32_t reg(int number) const = 0;  // debug_reg numbering
  virtual void set_reg(int number, std::uint32_t value) = 0;
  // Memory and registers of the board as the firmware sees them: flash, SRAM, CCM, and the
  // peripheral and system control spaces. Reads of peripherals have no side effects; writes
  // act as the firmware's. False where nothing is (the bytes are left alone).
  virtual bool read_memory(std::uint32_t address, std::uint8_t* out, std::uint32_t size) = 0;
  virtual bool write_memory(std::uint32_t address, const std::uint8_t* bytes, std::uint32_t size) = 0;
  // Breakpoints: up to kHardwareBreakpoints hardware ones (the FPB's six); software ones are
  // kept by the core as well (no instruction is patched). False when none is left or the
  // address is not in code memory.
  static constexpr int kHardwareBreakpoints = 6;
  static constexpr int kWatchpoints = 4;  // the DWT's comparators
  virtual bool add_breakpoint(std::uint32_t address, bool hardware) = 0;
  virtual bool remove_breakpoint(std::uint32_t address, bool hardware) = 0;
  virtual bool add_watchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length) = 0;
  virtual bool remove_watchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length) = 0;
  // Virtual time in core cycles, and the core's figures in words (for `monitor time`).
  virtual std::uint64_t cycle() const = 0;
};

// What the core does when the debugger returns.
enum class Resume : std::uint8_t {
  kContinue,            // run until the next halt
  kStep,                // one instruction; a pending exception is not taken meanwhile
  kStepWithInterrupts,  // one instruction, or into the handler of what is pending
  kReset,               // reset the core and the board's core peripherals, halt again
  kDetach,              // run on without the debugger
  kKill,                // end the run
};

class Debugger {
 public:
  virtual ~Debugger() = default;
  virtual Resume halted(const Halt& halt, DebugAccess& core) = 0;
  // Asked while the core runs (about once a millisecond of virtual time): whether the client
  // asked to stop (Ctrl-C), a new client connected, or a client that let the core run on while it
  // believes it halted (`monitor resume`) sent something to serve.
  virtual bool interrupt_requested() = 0;
};

}  // namespace sim
