/*
 * Turns the scenario commands into calls on the board's control interface, passing the board's
 * present cycle to those that need a time. The functions hold no state, and an exception from a
 * model goes through to the caller.
 */
#include "run/board_control.h"

namespace thermosim {

namespace {

sim::Button& button_of(sim::Board& board, int button) {
  static constexpr sim::ButtonId kIds[] = {sim::ButtonId::BTN1, sim::ButtonId::BTN2, sim::ButtonId::BTN3,
                                           sim::ButtonId::BTN4, sim::ButtonId::BTN5};
  // The number is not checked here: 1 to 5 map to entries 0 to 4, and anything else would read
  // outside the table.
  return board.button(kIds[button - 1]);
}

}  // namespace

void press_button(sim::Board& board, int button, sim::Cycle duration, int bounces) {
  button_of(board, button).press(board.now(), duration, bounces);
}

void hold_button(sim::Board& board, int button, int bounces) { button_of(board, button).hold(board.now(), bounces); }

void release_button(sim::Board& board, int button, int bounces) {
  button_of(board, button).release(board.now(), bounces);
}

void set_celsius(sim::Board& board, double celsius, std::optional<sim::Cycle> ramp) {
  set_celsius(board.sensor(), celsius, ramp, board.now());
}

void set_celsius(sim::Thermistor& sensor, double celsius, std::optional<sim::Cycle> ramp, sim::Cycle now) {
  sensor.clear_count();
  // A ramp needs the present cycle as its starting point; a step takes effect without one.
  if (ramp) {
    sensor.ramp_to(celsius, now, *ramp);
  } else {
    sensor.set_celsius(celsius);
  }
}

double celsius_now(sim::Board& board) { return board.sensor().celsius_at(board.now()); }

void set_count(sim::Board& board, std::uint32_t count) { board.sensor().set_count(count); }

void adc_timeout(sim::Board& board, int conversions) { board.adc_timeout(board.now(), conversions); }

void display_nack(sim::Board& board, sim::Cycle duration) { board.display_nack(board.now(), duration); }

void sda_low(sim::Board& board, sim::Cycle duration) { board.sda_low(board.now(), duration); }

}  // namespace thermosim
