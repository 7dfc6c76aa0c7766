/*
 * Runs the firmware in a child process, on the host core or on the emulated image core, and turns
 * the recorded frame events back into screens. The core is chosen once from the environment. For
 * the image core, the ELF file is loaded before the child starts, and the child then publishes the
 * image and its core through two globals that read_image_global needs. Frames are rebuilt from the
 * finished RunResult alone.
 */
#include "firmware_run.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "OLED_fonts.h"
#include "Sim/cpu/image/elf/elf_image.h"
#include "Sim/cpu/host/host_core.h"
#include "Sim/cpu/image/image_core.h"
#include "Sim/parts/screen_reader.h"
#include "startup_stm32f405vgtx.h"

namespace fw {

namespace {

// The image, read once per test program (before the children fork), and the core running it in
// this child.
const sim::ElfImage* g_image = nullptr;
const sim::ImageCore* g_image_core = nullptr;

// The target image, or why it is not there.
const sim::ElfImage* target_image(std::string& why) {
  static std::unique_ptr<sim::ElfImage> image;
  static std::string error;
  // Success and failure are both kept: once image or error is set, later calls skip the load, so
  // an image built in the meantime is not picked up by this process.
  if (!image && error.empty()) {
    if (!std::filesystem::exists(THERMO_TARGET_IMAGE)) {
      error = "THERMO_CORE=image: no target image at " THERMO_TARGET_IMAGE
              ": build the target preset first (cmake --preset target && cmake --build --preset target)";
    } else {
      try {
        image = std::make_unique<sim::ElfImage>(sim::ElfImage::load(THERMO_TARGET_IMAGE));
      } catch (const sim::ElfError& e) {
        error = std::string("THERMO_CORE=image: ") + e.what();
      }
    }
  }
  why = error;
  return image.get();
}

}  // namespace

Core core() {
  // Evaluated on the first call and then fixed, so later changes to the variable have no effect; a
  // throw leaves it unset, and the next call tries again. An unset or empty variable means host.
  static const Core chosen = [] {
    const char* value = std::getenv("THERMO_CORE");
    if (value == nullptr || std::string_view(value).empty() || std::string_view(value) == "host") return Core::kHost;
    if (std::string_view(value) == "image") return Core::kImage;
    throw std::invalid_argument(std::string("THERMO_CORE: '") + value + "' is neither host nor image");
  }();
  return chosen;
}

sim::RunResult run(sim::Cycle end, const std::function<void(sim::Board&)>& scenario, sim::BoardConfig config) {
  const sim::ElfImage* image = nullptr;
  if (core() == Core::kImage) {
    std::string why;
    image = target_image(why);
    if (image == nullptr) {
      sim::RunResult failed;
      failed.outcome = "failed";
      failed.failure = why;
      return failed;
    }
  }
  return sim::run_in_child([&](sim::EventLog& log) {
    config.font = sim::FontTable{Font_11x18.data, Font_11x18.FontWidth, Font_11x18.FontHeight};
    sim::Board board(log, config);
    std::unique_ptr<sim::ImageCore> image_core;
    std::unique_ptr<sim::HostCore> host_core;
    if (image != nullptr) {
      image_core = std::make_unique<sim::ImageCore>(board.soc(), *image);
      board.soc().use_cpu(image_core.get());
      // Assigned in the child's own memory, so in the parent both stay null and read_image_global
      // throws there.
      g_image = image;
      g_image_core = image_core.get();
    } else {
      // The first word of a Cortex-M vector table is the initial stack pointer, not a handler,
      // hence one fewer.
      host_core =
          std::make_unique<sim::HostCore>(board.soc(), g_pfnVectors.handler, static_cast<int>(kVectorTableWords - 1));
    }
    board.power_on();
    if (scenario) scenario(board);
    board.run_until(end);
  });
}

void read_image_global(const char* name, void* out, std::size_t size) {
  if (g_image == nullptr || g_image_core == nullptr) {
    throw std::logic_error(std::string("the image's global ") + name + " read with no image core running");
  }
  const auto address = g_image->symbol(name);
  if (!address) throw std::invalid_argument(std::string("the image has no symbol ") + name);
  if (!g_image_core->read_memory(*address, out, static_cast<std::uint32_t>(size))) {
    throw std::invalid_argument(std::string("the image's symbol ") + name + " is not in its memory");
  }
}

std::vector<Frame> frames(const sim::RunResult& run) {
  std::vector<Frame> out;
  for (const auto& e : run.of_type(sim::EventType::kFrame)) {
    Frame f;
    f.cycle = e.cycle;
    f.ram_hex = e.fields.value("ram", "");
    const auto& lines = e.fields["lines"];
    // Only a two-element array with a string unit counts as text; otherwise the frame keeps its
    // cycle and RAM but stays unreadable, with empty lines.
    if (lines.is_array() && lines.size() == 2 && e.fields["unit"].is_string()) {
      f.readable = true;
      f.line1 = lines[0];
      f.line2 = lines[1];
      f.unit = e.fields["unit"];
    }
    out.push_back(std::move(f));
  }
  return out;
}

std::optional<Frame> screen_at(const sim::RunResult& run, sim::Cycle cycle) {
  std::optional<Frame> last;
  for (auto& f : frames(run)) {
    // Stopping here relies on frames being in cycle order: with frames at 100, 200 and 300, cycle
    // 250 gives the one at 200, and cycle 50 gives nullopt.
    if (f.cycle > cycle) break;
    last = std::move(f);
  }
  return last;
}

std::string describe(const Frame& frame) {
  if (!frame.readable) return "(not a text screen)";
  return "\"" + frame.line1 + "\" / \"" + frame.line2 + "\" / " + frame.unit;
}

}  // namespace fw
