/*
 * Forwards panel-style controls to the simulated board's buttons, temperature sensor and ADC.
 */
#include "board_control.h"

namespace thermosim {

namespace {

sim::ButtonId button_id(int button) {
  // Buttons count from 1, so the argument must be 1 to 5: button 5 takes index 4.
  static constexpr sim::ButtonId kIds[] = {sim::ButtonId::BTN1, sim::ButtonId::BTN2, sim::ButtonId::BTN3,
                                           sim::ButtonId::BTN4, sim::ButtonId::BTN5};
  return kIds[button - 1];
}

}  // namespace

void press_button(sim::Board& board, int button, sim::Cycle duration, int bounces) {
  // The press starts at the board's current cycle.
  board.button(button_id(button)).press(board.now(), duration, bounces);
}

void hold_button(sim::Board& board, int button) { board.button(button_id(button)).hold(); }

void release_button(sim::Board& board, int button) { board.button(button_id(button)).release(); }

void set_celsius(sim::Board& board, double celsius) { board.sensor().set_celsius(celsius); }

void set_count(sim::Board& board, std::optional<std::uint32_t> count) {
  if (count) {
    const std::uint32_t value = *count;
    // Captures the number by copy, since the callback outlives this call. Only channel 1 is given
    // the count; a null callback removes the override.
    board.adc().input_count = [value](int channel) -> std::optional<std::uint32_t> {
      if (channel == 1) return value;
      return std::nullopt;
    };
  } else {
    board.adc().input_count = nullptr;
  }
}

}  // namespace thermosim
