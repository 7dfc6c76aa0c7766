// Whether the interactive terminal can start, asked of terminfo without taking the terminal.
#include "frontends/interactive/interactive.h"

#include <curses.h>
#include <term.h>

#include <cstdio>
#include <string>

namespace thermosim {

std::string InteractiveUi::terminal_problem() {
  std::FILE* tty = std::fopen("/dev/tty", "r+");
  if (tty == nullptr) return kNoTerminal;
  int status = 0;
  const bool known = setupterm(nullptr, fileno(tty), &status) == OK;
  if (known) del_curterm(cur_term);
  std::fclose(tty);
  return known ? std::string() : std::string(kUnknownTerminal);
}

}  // namespace thermosim
