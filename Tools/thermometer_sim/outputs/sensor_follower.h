// The sensor as the run's events set it, for listeners that show its values (the waveform file,
// the page): a copy of the board's thermistor model taken before the run (its part, its noise
// and seed), to which every "scenario" event's temperature and count actions are applied as the
// board applies them (run/board_control.h). The model is a pure function of its settings and the
// cycle, so the copy answers for any cycle as the board's own would, without reading the board:
// what a listener shows does not depend on what the listeners before it did. A change made to the
// board's sensor without a scenario event does not reach it.
#pragma once

#include "Sim/kernel/events.h"
#include "Sim/parts/thermistor.h"

namespace thermosim {

class SensorFollower {
 public:
  explicit SensorFollower(const sim::Thermistor& before_the_run) : sensor_(before_the_run) {}

  // A scenario action at `cycle` (its event comes before the board applies it). Returns whether
  // it was one that sets the sensor ("temperature" or "count"); one the board refuses changes
  // here what it changes there.
  bool apply(const sim::ActionFields& action, sim::Cycle cycle);

  const sim::Thermistor& sensor() const { return sensor_; }

 private:
  sim::Thermistor sensor_;
};

}  // namespace thermosim
