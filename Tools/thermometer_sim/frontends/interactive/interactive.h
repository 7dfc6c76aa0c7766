// The interactive terminal of the simulator (ncurses): the glass and the lines read from it,
// updated as the firmware draws, while the run goes on in real time. Keys 1 to 5 press BTN1 to
// BTN5 (100 ms), + and - change the temperature by 0.5 degrees, q quits.
#pragma once

#include <cstdio>
#include <string>

struct screen;

namespace thermosim {

class Simulation;

class InteractiveUi {
 public:
  // Takes the terminal (needs 130 x 40 characters to show everything); throws
  // std::runtime_error when there is none.
  explicit InteractiveUi(Simulation& simulation);
  // Why the constructor would throw (no terminal, or a terminal type ncurses does not know),
  // found without taking the terminal; empty when it would not. (terminal_check.cpp: the
  // terminfo header's macros stay out of everything else.)
  static std::string terminal_problem();

  static constexpr const char* kNoTerminal = "--interactive needs a terminal (cannot open /dev/tty)";
  static constexpr const char* kUnknownTerminal = "--interactive: the terminal type (TERM) is not known to ncurses";
  // Gives the terminal back.
  ~InteractiveUi();
  InteractiveUi(const InteractiveUi&) = delete;
  InteractiveUi& operator=(const InteractiveUi&) = delete;

  // Called every pacing step of virtual time: handles the keys typed since and refreshes the
  // screen. False when the user quit.
  bool tick();
  // A new picture is on the glass.
  void frame_changed() { glass_dirty_ = true; }

 private:
  void draw();

  Simulation& simulation_;
  std::FILE* tty_ = nullptr;
  struct screen* screen_ = nullptr;
  bool glass_dirty_ = true;
  unsigned ticks_ = 0;
};

}  // namespace thermosim
