/*
 * Draws the simulated glass and status lines on the controlling terminal with ncurses and turns
 * typed keys into button presses and temperature steps. The constructor takes the terminal and
 * draws once; after that tick() reads the keys and decides whether draw() runs. A new frame or a
 * resize only marks the glass dirty, so frames arriving between two ticks cost one repaint, made
 * from the last of them.
 */
#include "frontends/interactive/interactive.h"

#include <curses.h>

#include <clocale>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string>

#include "scenario/duration.h"
#include "outputs/glass_picture.h"
#include "run/simulation.h"

namespace thermosim {

namespace {

constexpr int kGlassTop = 2;
constexpr int kGlassRows = 34;  // 32 character lines and the frame
constexpr int kWantedColumns = 130;
// 2 + 34 + 4 = 40 rows: the glass fills rows 2 to 35, then come the reading (36), the message (37)
// and the keys (38).
constexpr int kWantedRows = kGlassTop + kGlassRows + 4;
constexpr unsigned kStatusEvery = 5;  // pacing steps between refreshes of the clock

}  // namespace

// The terminal itself, so that standard output and input may be redirected (the summary still
// goes to standard output when the UI has ended).
InteractiveUi::InteractiveUi(Simulation& simulation) : simulation_(simulation), tty_(std::fopen("/dev/tty", "r+")) {
  if (tty_ == nullptr) throw std::runtime_error(kNoTerminal);
  // Must precede newterm(), since ncurses takes its character encoding from the locale.
  std::setlocale(LC_ALL, "");  // the half blocks are UTF-8
  screen_ = newterm(nullptr, tty_, tty_);
  if (screen_ == nullptr) {
    // The destructor does not run when the constructor throws, so the file is closed here.
    std::fclose(tty_);
    throw std::runtime_error(kUnknownTerminal);
  }
  set_term(screen_);
  cbreak();
  noecho();
  // Makes getch() return ERR when no key waits, which ends tick()'s loop instead of stalling the
  // simulation.
  nodelay(stdscr, TRUE);
  keypad(stdscr, TRUE);
  curs_set(0);
  draw();
}

InteractiveUi::~InteractiveUi() {
  // The terminal's modes are restored through the screen, and the screen writes to tty_, hence
  // this order.
  endwin();
  delscreen(screen_);
  std::fclose(tty_);
}

bool InteractiveUi::tick() {
  bool changed = false;
  for (int key = getch(); key != ERR; key = getch()) {
    if (key >= '1' && key <= '5') {
      simulation_.user_press(key - '0');
      changed = true;
    } else if (key == '+' || key == '=') {
      simulation_.user_temperature_step(+0.5);
      changed = true;
    } else if (key == '-' || key == '_') {
      simulation_.user_temperature_step(-0.5);
      changed = true;
    } else if (key == 'q' || key == 'Q') {
      return false;
    } else if (key == KEY_RESIZE) {
      glass_dirty_ = true;
    }
  }
  // ticks_ advances only on steps with no other cause to draw, so the clock refreshes on every
  // fifth such step.
  if (changed || glass_dirty_ || ++ticks_ % kStatusEvery == 0) draw();
  return true;
}

void InteractiveUi::draw() {
  int rows = 0, columns = 0;
  getmaxyx(stdscr, rows, columns);
  char text[200];
  std::snprintf(text, sizeof text, "thermometer-sim   t = %9.2f s   temperature %.2f C",
                static_cast<double>(simulation_.now()) / static_cast<double>(sim::kCoreClockHz),
                simulation_.celsius());
  move(0, 0);
  clrtoeol();
  mvaddnstr(0, 0, text, columns);
  if (glass_dirty_) {
    const Frame* frame = simulation_.last_frame();
    sim::Ssd1306::Glass glass = frame ? frame->glass : sim::Ssd1306::Glass{};
    std::istringstream lines(glass_as_text(glass, true));
    std::string line;
    // Lines beyond the bottom are dropped: with 24 rows, only rows 2 to 23 are painted.
    for (int row = kGlassTop; std::getline(lines, line) && row < rows; ++row) {
      move(row, 0);
      clrtoeol();
      mvaddstr(row, 0, line.c_str());
    }
    const int below = kGlassTop + kGlassRows;
    if (below < rows) {
      move(below, 0);
      clrtoeol();
      const std::string reading = frame ? "screen: " + describe(frame->reading) + "   (frame " +
                                              std::to_string(frame->number) + " at " + format_ms(frame->cycle) + ")"
                                        : std::string("screen: no frame yet");
      mvaddnstr(below, 0, reading.c_str(), columns);
    }
    glass_dirty_ = false;
  }
  if (kGlassTop + kGlassRows + 1 < rows) {
    move(kGlassTop + kGlassRows + 1, 0);
    clrtoeol();
    mvaddnstr(kGlassTop + kGlassRows + 1, 0, simulation_.last_message().c_str(), columns);
  }
  if (kGlassTop + kGlassRows + 2 < rows) {
    mvaddnstr(kGlassTop + kGlassRows + 2, 0, "keys: 1-5 press BTN1-BTN5   + / - temperature 0.5 C   q quit", columns);
  }
  if (rows < kWantedRows || columns < kWantedColumns) {
    std::snprintf(text, sizeof text, "(the terminal is %d x %d; %d x %d shows everything)", columns, rows,
                  kWantedColumns, kWantedRows);
    mvaddnstr(1, 0, text, columns);
  }
  refresh();
}

}  // namespace thermosim
