// The emulated Cortex-M4F core: runs the target image itself (the ELF a user flashes, unchanged)
// on the simulated board, in place of the natively compiled firmware.
//
// The instructions are Unicorn's; everything else is the board's. Flash (1 MiB at 0x08000000,
// aliased at 0), SRAM (128 KiB at 0x20000000) and CCM (64 KiB at 0x10000000) are memory of the
// core; the peripheral space (0x40000000...) and the system control space reach the SoC's bus and
// models, at the same addresses and the same cost per access as the native firmware's accesses.
// The NVIC's decision is the SoC's, and what is taken, what it costs and what it records is the
// exception policy both cores share (Sim/chip/exception_policy.h); the frames are this core's
// own: the 8- or 26-word frame by CONTROL.FPCA, 8-byte alignment with xPSR bit 9, EXC_RETURN,
// IPSR, tail-chaining and preemption by priority (PRIMASK, BASEPRI and FAULTMASK included). The
// floating-point registers of a 26-word frame are preserved as FPCCR says (Sim/chip/fpu_regs.h):
// lazily with LSPEN, stored by the first floating-point instruction after the entry; at entry
// without it. A new floating-point context starts with FPSCR from FPDSCR.
//
// Time: one core cycle per instruction (no flash wait states at 16 MHz), plus the cost of each
// register access and of exception entry and return. An exception is taken before the
// instruction at whose start it is due, or right after the access that made it pending.
//
// Busy waits are fast-forwarded without any change to the image: a loop whose iteration stores
// nothing, writes no register of a model, emits no event, reads no register whose value moves
// with time, and leaves the core registers and the values it read exactly as the iteration before
// did, repeats identically until a scheduled event; its iterations up to just before that event
// are skipped, each counted at its own cycles and instructions. A run gives the same events at the
// same cycles with the fast-forward on or off.
//
// Rules of the chip that the emulator does not enforce are enforced here: a floating-point
// instruction while CPACR denies the FPU (NOCP), an unaligned LDRD/STRD/LDM/STM/VLDR/VSTR
// (UNALIGNED), an access where nothing is mapped or a write to flash (PRECISERR), an undefined
// instruction (UNDEFINSTR), an invalid EXC_RETURN (INVPC), a lazy floating-point store where
// no SRAM or CCM is (LSPERR). Each is taken through the image's own
// vector (as HardFault while its configurable fault is disabled, as after reset), recorded as a
// "fault" event with the stacked frame, and ends the run as failed. A stack pointer below the
// stack reserve (`_estack` - `_Min_Stack_Size`) is a "stack-overflow" event.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Sim/cpu/image/debug.h"
#include "Sim/cpu/image/elf/elf_image.h"
#include "Sim/chip/soc.h"

namespace sim {

class CoreEngine;

struct ImageCoreConfig {
  bool fast_forward = true;
  Cycle tail_chain_cycles = 6;  // from one handler's return straight into the next one's entry
};

// What a run of the image has measured so far.
struct ImageFigures {
  std::uint64_t instructions = 0;  // executed, those of skipped busy-wait iterations included
  std::uint64_t skipped = 0;       // of those, the ones the fast-forward skipped
  std::uint64_t exceptions = 0;    // exception entries, tail-chained ones included
  std::uint64_t passes = 0;        // main-loop passes begun (calls of HAL_Delay from main)
  std::uint32_t stack_top = 0;     // `_estack`
  std::uint32_t stack_limit = 0;   // `_estack` - `_Min_Stack_Size`
  std::uint32_t stack_lowest = 0;  // the lowest stack address written (SRAM is painted at power-on)
  std::uint32_t heap_end = 0;      // `_sbrk`'s end; 0 while the heap was never used
  // Times the emulator had to translate code again because a debugger changed it (a `load`) or
  // placed a load watchpoint for the first time: each takes translation space the emulator
  // never gives back.
  std::uint64_t retranslations = 0;
  std::uint32_t stack_high_water() const { return stack_lowest == 0 ? 0 : stack_top - stack_lowest; }
};

class ImageCore final : public Cpu {
 public:
  // Takes the image; throws std::runtime_error when it does not fit the chip's memory or lacks
  // what the core needs (`_estack`, a vector table at the start of flash).
  ImageCore(Soc& soc, const ElfImage& image, ImageCoreConfig config = {});
  ~ImageCore() override;
  ImageCore(const ImageCore&) = delete;
  ImageCore& operator=(const ImageCore&) = delete;

  RunOutcome run(Cycle end) override;

  // The figures now (the stack high-water mark is read off the painted SRAM).
  ImageFigures figures() const;
  // Called at the start of each main-loop pass, with its number (1 for the first).
  std::function<void(std::uint64_t pass)> on_pass;

  // A debugger to hand the core to: at reset, at its breakpoints, watchpoints and steps, and when
  // it asks (null: none). Not owned.
  void set_debugger(Debugger* debugger);

  // Memory of the core as the debugger and tests see it; false outside flash, SRAM and CCM.
  bool read_memory(std::uint32_t address, void* out, std::uint32_t size) const;

 private:
  std::unique_ptr<CoreEngine> engine_;
};

}  // namespace sim
