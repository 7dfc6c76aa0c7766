// The simulator's hands on the board: what a scenario command does, in the board's control API.
// Everything acts at the board's present cycle. The board's models refuse what cannot be (a
// press of a button still pressed, a temperature below absolute zero) by throwing
// std::invalid_argument, and change nothing then.
#pragma once

#include <cstdint>
#include <optional>

#include "Sim/board/board.h"

namespace thermosim {

// `button` is 1 ... 5 (BTN1 ... BTN5).
void press_button(sim::Board& board, int button, sim::Cycle duration, int bounces);
void hold_button(sim::Board& board, int button, int bounces);
void release_button(sim::Board& board, int button, int bounces);

// The sensor's temperature: a step, or a ramp from the present value over `ramp`; either ends a
// raw count given before.
void set_celsius(sim::Board& board, double celsius, std::optional<sim::Cycle> ramp);
// The same on a thermistor model of its own, at `now` (the listeners' copy of the sensor).
void set_celsius(sim::Thermistor& sensor, double celsius, std::optional<sim::Cycle> ramp, sim::Cycle now);
double celsius_now(sim::Board& board);
// The converter reads `count` instead of the sensor's voltage.
void set_count(sim::Board& board, std::uint32_t count);

// The faults: the next `conversions` conversions never end; the display acknowledges nothing
// for `duration`; the bus's data line is held low for `duration`.
void adc_timeout(sim::Board& board, int conversions);
void display_nack(sim::Board& board, sim::Cycle duration);
void sda_low(sim::Board& board, sim::Cycle duration);

}  // namespace thermosim
