#include "outputs/sensor_follower.h"

#include <stdexcept>

#include "run/board_control.h"

namespace thermosim {

bool SensorFollower::apply(const sim::ActionFields& action, sim::Cycle cycle) {
  const bool temperature = action.command == "temperature" && action.celsius.has_value();
  const bool count = action.command == "count" && action.count.has_value();
  if (!temperature && !count) return false;
  try {
    if (count) {
      sensor_.set_count(*action.count);
    } else {
      set_celsius(sensor_, *action.celsius, action.ramp, cycle);
    }
  } catch (const std::invalid_argument&) {
    // Refused by the model, as on the board: nothing more changes.
  }
  return true;
}

}  // namespace thermosim
