// Usage: firmware_bench [SIMULATED_SECONDS > 4]   (the tables)
//        firmware_bench --passes                   (the thousand passes)
//
// Figures of whole runs of the real firmware on the board, as the simulator program makes them
// (the board reading every frame's text, a listener of the program's event types): for the start
// screen and the measurement screen, with the trace off, the full trace and a narrowed trace
// written to a file, it prints simulated time over wall time, heap allocations (operator new, and
// malloc with the emulator library's own counted apart) and events per
// simulated second in steady state, and trace bytes per simulated hour. Run by scripts/bench.sh.
//
// The same runs again on the emulated core with the target image, and a run of the measurement
// screen to its thousandth pass on both cores, with the image's stack high-water mark and heap end
// after the first and the thousandth pass and its instructions per pass.
//
// Each run is a fresh process (the firmware's globals start fresh only there).
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <memory>
#include <optional>
#include <vector>

#include "OLED_fonts.h"
#include "Sim/board/board.h"
#include "Sim/cpu/host/host_core.h"
#include "Sim/cpu/image/elf/elf_image.h"
#include "Sim/cpu/image/image_core.h"
#include "Sim/kernel/trace.h"
#include "alloc_counter.h"
#include "startup_stm32f405vgtx.h"

namespace {

constexpr sim::Cycle kSteadyFrom = sim::seconds(3);  // after set-up and the first passes

struct Figures {
  double speed = 0;              // simulated seconds per wall second, whole run
  double allocations_per_s = 0;  // in steady state
  double mallocs_per_s = 0;      // malloc/calloc/realloc, the emulator's excluded
  double emulator_mallocs_per_s = 0;
  double events_per_s = 0;  // in steady state, every event the listeners saw
  double trace_mb_per_hour = 0;
  // Image core only.
  std::uint32_t stack_first = 0, heap_first = 0, stack_thousandth = 0, heap_thousandth = 0;
  double instructions_per_pass = 0;
  std::uint64_t passes = 0;
};

enum class Core { kHost, kImage };

enum class Trace { kOff, kFull, kNarrow };
constexpr const char* kNarrow =
    "i2c,frame,adc,irq:TIM1_UP_TIM10_IRQHandler,irq:EXTI9_5_IRQHandler,irq:EXTI15_10_IRQHandler";

Figures run(bool measurement, Trace trace, sim::Cycle end, Core core) {
  sim::EventLog log;
  log.set_keeping(false);
  sim::BoardConfig config;
  config.font = sim::FontTable{Font_11x18.data, Font_11x18.FontWidth, Font_11x18.FontHeight};
  sim::Board board(log, config);

  std::FILE* file = trace == Trace::kOff ? nullptr : std::tmpfile();
  sim::TraceFilter filter;
  std::string error;
  if (trace == Trace::kNarrow && !sim::TraceFilter::parse(kNarrow, filter, error)) std::abort();
  sim::TraceWriter writer(file, filter);

  // The simulator program's own listener: frames, bus, interrupts and faults, and the trace's types.
  sim::EventMask wanted{sim::EventType::kFrame,   sim::EventType::kI2c,       sim::EventType::kIrq,
                        sim::EventType::kRefused, sim::EventType::kUnclaimed, sim::EventType::kClockOff};
  sim::IrqSet irqs{16 + 25};  // of the interrupts, the program counts TIM1_UP (the button evaluations)
  if (trace != Trace::kOff) {
    wanted |= filter.types();
    if (filter.types().has(sim::EventType::kIrq)) irqs |= filter.irqs();
  }
  std::uint64_t events = 0, events_at_steady = 0, allocations_at_steady = 0;
  bench::Mallocs mallocs_at_steady;
  std::uint64_t frames = 0;
  log.subscribe(
      wanted,
      [&](const sim::Event& e) {
        ++events;
        if (e.type() == sim::EventType::kFrame) ++frames;
        if (file != nullptr) writer.write(e);
      },
      irqs);

  Figures f;
  std::unique_ptr<sim::ImageCore> image_core;
  std::unique_ptr<sim::HostCore> host_core;
  std::optional<sim::ElfImage> image;
  if (core == Core::kImage) {
    image = sim::ElfImage::load(THERMO_TARGET_IMAGE);
    image_core = std::make_unique<sim::ImageCore>(board.soc(), *image);
    image_core->on_pass = [&](std::uint64_t pass) {
      if (pass != 2 && pass != 1001) return;  // the first and the thousandth pass have just ended
      const sim::ImageFigures now = image_core->figures();
      (pass == 2 ? f.stack_first : f.stack_thousandth) = now.stack_high_water();
      (pass == 2 ? f.heap_first : f.heap_thousandth) = now.heap_end;
    };
    board.soc().use_cpu(image_core.get());
  } else {
    host_core =
        std::make_unique<sim::HostCore>(board.soc(), g_pfnVectors.handler, static_cast<int>(kVectorTableWords - 1));
  }
  board.power_on();
  board.sensor().set_celsius(21.7);
  if (measurement) board.button(sim::ButtonId::BTN1).press(sim::ms(1000), sim::ms(100));
  board.scheduler().at(kSteadyFrom, [&] {
    events_at_steady = events;
    allocations_at_steady = bench::allocations();
    mallocs_at_steady = bench::mallocs();
  });

  const auto start = std::chrono::steady_clock::now();
  board.run_until(end);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::uint64_t allocations = bench::allocations() - allocations_at_steady;
  const bench::Mallocs mallocs = bench::mallocs();
  writer.flush();

  if (image_core) {
    const sim::ImageFigures figures = image_core->figures();
    f.passes = figures.passes;
    f.instructions_per_pass =
        figures.passes == 0 ? 0.0 : static_cast<double>(figures.instructions) / static_cast<double>(figures.passes);
  }
  const double simulated = static_cast<double>(end) / static_cast<double>(sim::kCoreClockHz);
  const double steady = static_cast<double>(end - kSteadyFrom) / static_cast<double>(sim::kCoreClockHz);
  f.speed = simulated / wall;
  f.allocations_per_s = static_cast<double>(allocations) / steady;
  f.mallocs_per_s = static_cast<double>(mallocs.rest - mallocs_at_steady.rest) / steady;
  f.emulator_mallocs_per_s = static_cast<double>(mallocs.emulator - mallocs_at_steady.emulator) / steady;
  f.events_per_s = static_cast<double>(events - events_at_steady) / steady;
  f.trace_mb_per_hour = static_cast<double>(writer.bytes()) / simulated * 3600.0 / 1e6;
  if (file != nullptr) std::fclose(file);
  return f;
}

// One run in a child process; its figures come back through a pipe.
bool run_in_child(bool measurement, Trace trace, sim::Cycle end, Core core, Figures& figures) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    close(fds[0]);
    const Figures f = run(measurement, trace, end, core);
    const bool ok = write(fds[1], &f, sizeof f) == static_cast<ssize_t>(sizeof f);
    _exit(ok ? 0 : 1);
  }
  close(fds[1]);
  const bool got = read(fds[0], &figures, sizeof figures) == static_cast<ssize_t>(sizeof figures);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int thousand_passes();

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--passes") return thousand_passes();
  const double seconds = argc > 1 ? std::strtod(argv[1], nullptr) : 120.0;
  if (!(seconds > 4.0)) {
    std::fprintf(stderr, "usage: firmware_bench [SIMULATED_SECONDS > 4]\n");
    return 2;
  }
  const auto end = static_cast<sim::Cycle>(seconds * static_cast<double>(sim::kCoreClockHz));
  std::printf("whole firmware on the board, %.0f s of virtual time per run (steady state from %.0f s)\n", seconds,
              sim::to_ms(kSteadyFrom) / 1e3);
  bench::find_emulator();
  std::printf("%-18s %-8s %14s %16s %14s %14s %12s %14s\n", "screen", "trace", "x real time", "allocations/s",
              "events/s", "trace MB/h", "malloc/s", "emulator's/s");
  const char* const kTraceNames[] = {"off", "full", "narrow"};
  int failures = 0;
  for (const Core core : {Core::kHost, Core::kImage}) {
    std::printf("%s core\n", core == Core::kHost ? "host" : "image");
    for (const bool measurement : {false, true}) {
      for (const Trace trace : {Trace::kOff, Trace::kFull, Trace::kNarrow}) {
        Figures f;
        if (!run_in_child(measurement, trace, end, core, f)) {
          std::printf("%-18s %-8s the run failed\n", measurement ? "measurement" : "start",
                      kTraceNames[static_cast<int>(trace)]);
          ++failures;
          continue;
        }
        std::printf("%-18s %-8s %14.0f %16.1f %14.0f %14.1f %12.1f %14.1f\n", measurement ? "measurement" : "start",
                    kTraceNames[static_cast<int>(trace)], f.speed, f.allocations_per_s, f.events_per_s,
                    f.trace_mb_per_hour, f.mallocs_per_s, f.emulator_mallocs_per_s);
      }
    }
  }
  std::printf("narrow trace: %s\n", kNarrow);
  return failures == 0 ? 0 : 1;
}

// The measurement screen to the thousandth pass (a pass lasts about 0.61 s, a little longer on the
// image core, which counts its instructions' cycles) on both cores.
int thousand_passes() {
  const sim::Cycle passes_end = sim::seconds(1) + 1001 * sim::ms(615);
  Figures host, image;
  if (!run_in_child(true, Trace::kOff, passes_end, Core::kHost, host) ||
      !run_in_child(true, Trace::kOff, passes_end, Core::kImage, image)) {
    std::printf("the thousand-pass runs failed\n");
    return 1;
  }
  std::printf(
      "\nmeasurement screen, %.0f s of virtual time, trace off: host core %.0f x real time, image core "
      "%.0f x real time\n",
      sim::to_ms(passes_end) / 1e3, host.speed, image.speed);
  std::printf("image: %llu passes, %.0f instructions a pass\n", static_cast<unsigned long long>(image.passes),
              image.instructions_per_pass);
  std::printf("image after pass 1:    stack high-water %u bytes, heap end 0x%08X\n", image.stack_first,
              image.heap_first);
  if (image.passes > 1000) {
    std::printf("image after pass 1000: stack high-water %u bytes, heap end 0x%08X\n", image.stack_thousandth,
                image.heap_thousandth);
  } else {
    std::printf("image: the thousandth pass was not reached\n");
  }
  return 0;
}
