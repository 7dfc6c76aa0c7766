#include "outputs/sensor_follower.h"

#include <stdexcept>

namespace thermosim {

bool SensorFollower::apply(const sim::ActionFields& action, sim::Cycle cycle) {
  const bool temperature = action.command == "temperature" && action.celsius.has_value();
  const bool count = action.command == "count" && action.count.has_value();
  if (!temperature && !count) return false;
  try {
    if (count) {
      sensor_.set_count(*action.count);
    } else {
      // The raw count goes first, then the temperature: at once, or a ramp from the value it has.
      sensor_.clear_count();
      if (action.ramp) {
        sensor_.ramp_to(*action.celsius, cycle, *action.ramp);
      } else {
        sensor_.set_celsius(*action.celsius);
      }
    }
  } catch (const std::invalid_argument&) {
    // Refused by the model, as on the board: nothing more changes.
  }
  return true;
}

}  // namespace thermosim
