// What every action on the board is, whatever road it comes by (a scenario line, a key of the
// interactive terminal, a control of the page, a debugger's `monitor` command): its values
// checked against the scenario language's bounds, its fields as the trace records them, what it
// does to the board, and what the summary counts of it. Simulation::apply is the one way in that
// uses these; the roads differ only in the action's origin, source text and line.
#pragma once

#include <optional>
#include <string>

#include "Sim/board/board.h"
#include "Sim/kernel/events.h"
#include "scenario/scenario.h"

namespace thermosim {

// What is wrong with the action's values (a button that is none, bounces, counts or durations
// out of the scenario language's bounds), or nothing. The scenario parser gives no action this
// refuses; the roads that build actions themselves are held to the same bounds.
std::optional<std::string> invalid_action(const Command& command);

// The action as the trace's "scenario" event records it (viewing the action's text).
sim::ActionFields trace_fields(const Action& action);

// Whether the command acts on the board (all but expect and snapshot).
bool is_board_command(const Command& command);

// Carries out a board command now, through board_control. Throws std::invalid_argument, having
// changed nothing, when the board refuses it.
void act_on_board(sim::Board& board, const Command& command);

// Whether the summary counts the command as a button press (a press or a hold).
bool counts_as_press(const Command& command);

// The source text of an action a user gave by hand, as the trace names its road: "press BTN1
// (page)", "press BTN1 (monitor)"; a key names itself ("press BTN1 (key 1)").
std::string by_hand(const std::string& written, Origin origin, const std::string& key = {});

}  // namespace thermosim
