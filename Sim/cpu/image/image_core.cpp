/*
 * Passes each call on to the CoreEngine it owns, handing over on_pass before a run and copying out
 * the bytes of a memory read.
 */
#include "Sim/cpu/image/image_core.h"

#include <cstring>

#include "Sim/cpu/image/core_engine.h"

namespace sim {

ImageCore::ImageCore(Soc& soc, const ElfImage& image, ImageCoreConfig config)
    : engine_(std::make_unique<CoreEngine>(soc, image, config)) {}

// Defaulted here because the unique_ptr can delete a CoreEngine only where its type is complete.
ImageCore::~ImageCore() = default;

void ImageCore::set_debugger(Debugger* debugger) { engine_->set_debugger(debugger); }

RunOutcome ImageCore::run(Cycle end) {
  engine_->set_on_pass(on_pass);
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
