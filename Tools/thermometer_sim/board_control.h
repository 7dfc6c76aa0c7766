// The simulator's hands on the board: what a scenario command does, in the board's control API.
#pragma once

#include <cstdint>
#include <optional>

#include "Sim/board.h"

namespace thermosim {

// `button` is 1 ... 5 (BTN1 ... BTN5). Everything acts at the board's present cycle.
void press_button(sim::Board& board, int button, sim::Cycle duration, int bounces);
void hold_button(sim::Board& board, int button);
void release_button(sim::Board& board, int button);
void set_celsius(sim::Board& board, double celsius);
// A raw converter count instead of the sensor, or the sensor again (nullopt).
void set_count(sim::Board& board, std::optional<std::uint32_t> count);

}  // namespace thermosim
