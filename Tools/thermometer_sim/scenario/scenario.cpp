/*
 * Turns the text of a scenario into a list of timed actions and finds button actions in it that
 * contradict each other. read_scenario loads a regular file and hands its bytes to parse_scenario,
 * which refuses bytes that are not text, then splits each line into tokens and reads them through
 * a Cursor. The take_ functions throw Failure at the first mismatch; parse_scenario catches it,
 * records the error and goes on with the next line. The list is sorted by time, add_action keeps
 * it so, and check_run relies on that order when it follows the state of each button.
 */
#include "scenario/scenario.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <system_error>

#include "scenario/duration.h"
#include "scenario/visible.h"

namespace thermosim {

namespace {

// An unquoted token holds at least one byte, since tokenize starts it on a byte that is no space,
// '#' or quote; take_integer and take_celsius look at its first character on that ground. A quoted
// token may be empty.
struct Token {
  std::string text;  // a quoted token without its quotes, escapes resolved
  int column = 0;    // 1-based column of its first byte (the opening quote)
  bool quoted = false;
};

// A failure at a column of the line being parsed.
struct LineError {
  int column;
  std::string message;
};

// take_time picks this list when zero is allowed and the next one when it is not, so that an error
// never suggests a value that would be refused.
constexpr const char* kTimeExamples = "such as 0, 1s, 4.4s, 300ms, 2500us or 1600c";
constexpr const char* kDurationExamples = "such as 1s, 4.4s, 300ms, 2500us or 1600c";  // longer than zero
// Shown in both errors of parse_command about the command name; keep it in step with the branches
// there and with command_name.
constexpr const char* kCommands =
    "temperature, press, hold, release, count, adc-timeout, display-nack, sda-low, expect or snapshot";

// The carriage return counts as space so that lines ending in CR LF parse like lines ending in LF.
// The search for kept_start in parse_scenario lists the same three characters and must change
// together with this.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The kind of quote tells the user how the token was read: a bare word appears as 'press', a
// quoted text as "press". Escapes are already resolved and are not put back.
std::string shown(const Token& token) { return token.quoted ? "\"" + token.text + "\"" : "'" + token.text + "'"; }

// Splits a line into words and quoted texts; stops at '#' outside quotes. In quoted texts \" is a
// quote and \\ a backslash.
std::variant<std::vector<Token>, LineError> tokenize(std::string_view line) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < line.size()) {
    if (is_space(line[i])) {
      ++i;
      continue;
    }
    if (line[i] == '#') break;
    Token token;
    // Columns count bytes, not characters, so a multi-byte UTF-8 character earlier in the line
    // moves the column by its length.
    token.column = static_cast<int>(i) + 1;
    if (line[i] == '"') {
      token.quoted = true;
      ++i;
      bool closed = false;
      while (i < line.size()) {
        const char c = line[i];
        if (c == '"') {
          closed = true;
          ++i;
          break;
        }
        if (c == '\\') {
          // A backslash as the last byte of the line fails the bounds test and gets the same error
          // as an unknown escape, at the column of the backslash.
          if (i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
            token.text += line[i + 1];
            i += 2;
            continue;
          }
          return LineError{static_cast<int>(i) + 1, "expected \\\" or \\\\ after a backslash in a quoted text"};
        }
        token.text += c;
        ++i;
      }
      // Points at the opening quote rather than at the end of the line, because the missing quote
      // could belong anywhere after it.
      if (!closed) return LineError{token.column, "expected a closing quote for the text that starts here"};
    } else {
      while (i < line.size() && !is_space(line[i]) && line[i] != '#' && line[i] != '"') {
        token.text += line[i];
        ++i;
      }
    }
    // A bare word stops at a quote and a quoted text stops after its closing quote, so a token can
    // run straight into more text, as in abc"def" or "abc"def. Both are refused instead of being
    // split silently. A '#' may follow directly, as it starts a comment.
    if (i < line.size() && !is_space(line[i]) && line[i] != '#') {
      std::size_t stop = i;
      while (stop < line.size() && !is_space(line[stop]) && line[stop] != '#') ++stop;
      return LineError{static_cast<int>(i) + 1, "expected a space between words, found '" +
                                                    std::string(line.substr(i, stop - i)) + "' right after " +
                                                    shown(token)};
    }
    tokens.push_back(std::move(token));
  }
  return tokens;
}

// Reads the tokens of one line from left to right.
class Cursor {
 public:
  // Keeps a reference, not a copy: the token vector must outlive the cursor and stay unchanged,
  // since peek and take hand out pointers and references into it. Those remain valid after the
  // cursor has moved on.
  Cursor(const std::vector<Token>& tokens, int end_column) : tokens_(tokens), end_column_(end_column) {}

  bool done() const { return next_ == tokens_.size(); }
  const Token* peek() const { return done() ? nullptr : &tokens_[next_]; }
  bool peek_word(std::string_view word) const {
    const Token* t = peek();
    // A quoted "for" is text and does not match the keyword for.
    return t != nullptr && !t->quoted && t->text == word;
  }
  // Does not test for the end of the line; call it only after peek has returned a token.
  const Token& take() { return tokens_[next_++]; }

  // Where the next token is, or just past the end of the line.
  int column() const { return done() ? end_column_ : tokens_[next_].column; }

  // "expected <what>, found ..." at the next token.
  LineError expected(const std::string& what) const {
    const Token* t = peek();
    return LineError{column(), "expected " + what + ", found " + (t ? shown(*t) : "the end of the line")};
  }

 private:
  const std::vector<Token>& tokens_;
  int end_column_;
  std::size_t next_ = 0;
};

// The type thrown by the take_ functions and parse_command, and the only one parse_scenario
// catches. An exception of another kind, such as a failed allocation, passes through instead of
// being reported as a mistake in the line.
struct Failure {
  LineError error;
};

// Like the other take_ functions, it moves the cursor only on success, so a failure still points
// at the token that did not fit.
const Token& take_word(Cursor& cursor, const std::string& what) {
  const Token* t = cursor.peek();
  if (t == nullptr || t->quoted) throw Failure{cursor.expected(what)};
  return cursor.take();
}

sim::Cycle take_time(Cursor& cursor, const std::string& what, bool positive) {
  const std::string described = what + " (" + (positive ? kDurationExamples : kTimeExamples) + ")";
  const Token* t = cursor.peek();
  if (t == nullptr || t->quoted) throw Failure{cursor.expected(described)};
  std::string why;
  const auto cycles = parse_duration(t->text, why);
  if (!cycles) throw Failure{LineError{t->column, "expected " + described + ", found " + shown(*t) + ": " + why}};
  // Tested after rounding, so a duration that is not written as zero can fail too: 0.01us is 0.16
  // of a cycle and becomes 0.
  if (positive && *cycles == 0) {
    throw Failure{LineError{t->column, "expected " + described + " longer than zero, found " + shown(*t)}};
  }
  cursor.take();
  return *cycles;
}

// A whole number in [low, high].
long long take_integer(Cursor& cursor, const std::string& what, long long low, long long high) {
  const std::string range = " from " + std::to_string(low) + " to " + std::to_string(high);
  const Token* t = cursor.peek();
  if (t == nullptr || t->quoted) throw Failure{cursor.expected(what + range)};
  long long value = 0;
  const char* first = t->text.data();
  const char* last = first + t->text.size();
  const auto [end, ec] = std::from_chars(first, last, value);
  // from_chars reads past all the digits even when the value does not fit. A token that is digits
  // to its end is therefore reported as out of range, while one with other characters after the
  // digits, such as 99999999999999999999x, falls through to the "whole number" error.
  if (ec == std::errc::result_out_of_range && end == last) {
    throw Failure{LineError{t->column, "expected " + what + range + ", found " + shown(*t) + ": out of range"}};
  }
  // Trailing characters leave end short of last, so 3.5 and 12x are refused here instead of being
  // read as 3 and 12.
  if (ec != std::errc() || end != last || t->text[0] == '+') {
    throw Failure{LineError{t->column, "expected " + what + range + " (a whole number), found " + shown(*t)}};
  }
  if (value < low || value > high) {
    throw Failure{LineError{t->column, "expected " + what + range + ", found " + shown(*t) + ": out of range"}};
  }
  cursor.take();
  return value;
}

double take_celsius(Cursor& cursor) {
  const std::string what = "a temperature in degrees Celsius (such as 21.5 or -4)";
  const Token* t = cursor.peek();
  if (t == nullptr || t->quoted) throw Failure{cursor.expected(what)};
  // A plain decimal: optional sign, digits, optionally a point and digits.
  const std::string& s = t->text;
  // The form is checked by hand first because from_chars for a double also accepts exponents,
  // "inf" and "nan". At least one digit is needed on each side of a point: ".5" and "5." are both
  // refused.
  std::size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  const std::size_t digits_start = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  bool plain = i > digits_start;
  if (plain && i < s.size() && s[i] == '.') {
    // The increment steps over the point first, so fraction_start is the index of the first digit
    // after it, and the comparison below fails if there is none.
    const std::size_t fraction_start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    plain = i > fraction_start;
  }
  if (!plain || i != s.size()) throw Failure{cursor.expected(what)};
  double value = 0;
  // from_chars does not accept a leading plus, so "+21.5" is handed over from the '2'. A minus
  // stays, as it belongs to the value.
  const char* first = s.data() + (s[0] == '+' ? 1 : 0);
  const auto [end, ec] = std::from_chars(first, s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) {
    throw Failure{cursor.expected(what)};
  }
  // The lower bound is exclusive and the upper one inclusive: kAbsoluteZero itself is refused and
  // kMaxCelsius is accepted.
  if (value <= kAbsoluteZero || value > kMaxCelsius) {
    throw Failure{LineError{
        t->column, "expected " + what + " above -273.15 and at most 1000, found " + shown(*t) + ": out of range"}};
  }
  cursor.take();
  return value;
}

int take_button(Cursor& cursor) {
  const std::string what = "a button, BTN1 to BTN5";
  const Token* t = cursor.peek();
  if (t == nullptr || t->quoted) throw Failure{cursor.expected(what)};
  const auto button = parse_button(t->text);
  if (!button) throw Failure{cursor.expected(what)};
  cursor.take();
  return *button;
}

// A text the screen can show on one line: printable characters, at most 11, and no trailing
// space (a space at the end of a line cannot be told from the dark glass after it).
std::string take_screen_text(Cursor& cursor, const std::string& what, bool spaces_before_sign) {
  const Token* t = cursor.peek();
  if (t == nullptr || !t->quoted) throw Failure{cursor.expected(what + " in double quotes")};
  const std::string& s = t->text;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Positions count characters of the text after its escapes are resolved, which need not match
    // columns in the line. The error therefore gives the column of the opening quote and names the
    // character separately.
    if (c < 32 || c > 126) {
      throw Failure{LineError{t->column, "expected " + what +
                                             " of characters the display's font has (codes 32 to 126), found a byte " +
                                             std::to_string(c) + " at character " + std::to_string(i + 1)}};
    }
  }
  if (s.size() > kLineCells) {
    throw Failure{LineError{t->column, "expected " + what + " of at most 11 characters (what a line holds), found " +
                                           std::to_string(s.size()) + " characters"}};
  }
  // With spaces_before_sign a trailing space is let through, because whether it is allowed depends
  // on the unit word that follows; parse_command settles that once it has read the unit. An empty
  // text is accepted either way.
  if (!spaces_before_sign && !s.empty() && s.back() == ' ') {
    throw Failure{
        LineError{t->column, "expected " + what + " without a trailing space (it cannot be seen on the glass)"}};
  }
  cursor.take();
  return s;
}

// The allowed set has no slash, and a leading '.' is refused, so a name cannot be a path, "." or
// "..". A leading '-' is refused so that a name does not look like an option.
bool valid_snapshot_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxSnapshotName || name[0] == '.' || name[0] == '-') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
  });
}

// Reads the command name and its arguments and stops there. Some branches return without looking
// at what follows, so the caller must check that the cursor is done; otherwise extra words after,
// say, "count 5" would go unnoticed.
Command parse_command(Cursor& cursor) {
  const Token& name = take_word(cursor, std::string("a command (") + kCommands + ")");
  const std::string& n = name.text;
  if (n == "temperature") {
    SetTemperature c;
    c.celsius = take_celsius(cursor);
    if (cursor.peek_word("ramp")) {
      cursor.take();
      c.ramp = take_time(cursor, "the ramp's duration", true);
    } else if (!cursor.done()) {
      throw Failure{cursor.expected("'ramp DURATION' or the end of the line")};
    }
    return c;
  }
  if (n == "press") {
    Press c;
    c.button = take_button(cursor);
    bool seen_for = false, seen_bounce = false;
    // The two options may come in either order and each at most once: "press BTN1 bounce 3 for
    // 100ms" is fine, while a second "for" no longer matches its branch and ends in the error
    // below. An option left out keeps the default of Press.
    while (!cursor.done()) {
      if (!seen_for && cursor.peek_word("for")) {
        cursor.take();
        c.duration = take_time(cursor, "how long the button is pressed", true);
        seen_for = true;
      } else if (!seen_bounce && cursor.peek_word("bounce")) {
        cursor.take();
        c.bounces = static_cast<int>(take_integer(cursor, "a number of contact bounces", 0, kMaxBounces));
        seen_bounce = true;
      } else {
        std::string options;
        if (!seen_for) options = "'for DURATION'";
        if (!seen_bounce) options += std::string(options.empty() ? "" : ", ") + "'bounce N'";
        throw Failure{cursor.expected(options + " or the end of the line")};
      }
    }
    return c;
  }
  if (n == "hold" || n == "release") {
    const int button = take_button(cursor);
    int bounces = 0;
    if (cursor.peek_word("bounce")) {
      cursor.take();
      bounces = static_cast<int>(take_integer(cursor, "a number of contact bounces", 0, kMaxBounces));
    } else if (!cursor.done()) {
      throw Failure{cursor.expected("'bounce N' or the end of the line")};
    }
    if (n == "hold") return Hold{button, bounces};
    return Release{button, bounces};
  }
  if (n == "count") {
    // take_integer has compared the value with 0 and kMaxCount before the cast narrows it, so
    // kMaxCount must fit in 32 bits.
    return SetCount{static_cast<std::uint32_t>(take_integer(cursor, "a converter count", 0, kMaxCount))};
  }
  if (n == "adc-timeout") {
    return AdcTimeout{static_cast<int>(take_integer(cursor, "a number of conversions", 1, kMaxAdcTimeouts))};
  }
  if (n == "display-nack") return DisplayNack{take_time(cursor, "how long the display does not acknowledge", true)};
  if (n == "sda-low") return SdaLow{take_time(cursor, "how long the data line is held low", true)};
  if (n == "expect") {
    Expect c;
    c.line1 = take_screen_text(cursor, "the first line's text", false);
    // May be null when the line ends here. take_screen_text then throws, so the dereference in the
    // error further down is reached only with a real token.
    const Token* second = cursor.peek();
    const int second_column = cursor.column();
    c.line2 = take_screen_text(cursor, "the second line's text", true);
    const Token& unit = take_word(cursor, "celsius or none");
    if (unit.text == "celsius") {
      c.celsius = true;
    } else if (unit.text != "none") {
      throw Failure{LineError{unit.column, "expected celsius or none, found " + shown(unit)}};
    }
    // The check that take_screen_text put off for the second line. With celsius the unit sign
    // stands after the text and makes trailing spaces visible; with none nothing follows them.
    if (!c.celsius && !c.line2.empty() && c.line2.back() == ' ') {
      throw Failure{LineError{second_column,
                              "expected the second line's text without a trailing space when there is no "
                              "unit sign (it cannot be seen on the glass), found " +
                                  shown(*second)}};
    }
    return c;
  }
  if (n == "snapshot") {
    const std::string what = "a snapshot name (letters, digits, '_', '-' and '.', not first; at most 64)";
    const Token* t = cursor.peek();
    if (t == nullptr || t->quoted || !valid_snapshot_name(t->text)) throw Failure{cursor.expected(what)};
    return Snapshot{cursor.take().text};
  }
  throw Failure{LineError{name.column, std::string("expected a command (") + kCommands + "), found " + shown(name)}};
}

// Cuts the comment and the surrounding space but keeps quotes and escapes as written, for the
// source text of an action. It must agree with tokenize on where a comment starts: in expect "a#b"
// "" none # note, only the second '#' counts.
std::string trimmed(std::string_view text) {
  std::size_t hash = std::string_view::npos;
  bool in_quotes = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Skips the escaped character, so that \" inside a text does not count as its end.
    if (text[i] == '\\' && in_quotes) {
      ++i;
    } else if (text[i] == '"') {
      in_quotes = !in_quotes;
    } else if (text[i] == '#' && !in_quotes) {
      hash = i;
      break;
    }
  }
  text = text.substr(0, hash);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  return std::string(text);
}

struct BadByte {
  std::size_t offset;
  std::string what;  // "a NUL byte", "the control byte 0x1B", ...
};

// The parameter must be unsigned, as a negative char would give an index outside the table. For
// 0x1B the high half is 1 and the low half 11, which gives "0x1B".
std::string hex_byte(unsigned char c) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return std::string("0x") + kDigits[c >> 4] + kDigits[c & 15];
}

// The first byte that a text of commands cannot hold: a control byte other than tab, line feed
// and carriage return, DEL, or a byte outside a well-formed UTF-8 sequence. Comments may hold any
// other UTF-8 text.
std::optional<BadByte> first_bad_byte(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0) return BadByte{i, "a NUL byte"};
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F)
      return BadByte{i, "the control byte " + hex_byte(c)};
    std::size_t bad = 0;
    const auto sequence = decode_utf8(text, i, bad);
    if (!sequence) {
      // A bad offset equal to the size of the text is not an index, so this test has to come
      // before text[bad]. The report then names the first byte of the cut sequence instead.
      if (bad == text.size()) return BadByte{i, "the byte " + hex_byte(c) + ", a UTF-8 sequence cut short"};
      return BadByte{bad, "the byte " + hex_byte(static_cast<unsigned char>(text[bad])) + ", which is not UTF-8 text"};
    }
    // Moves on by the whole sequence, so the control byte tests above look only at first bytes of
    // sequences.
    i += sequence->length;
  }
  return std::nullopt;
}

// Indexed by the button number itself, so BTN1 is at 1. parse_button starts its search at 1 and
// skips slot 0; check_run uses 0 for a command that has no button.
const char* kButtonNames[] = {"", "BTN1", "BTN2", "BTN3", "BTN4", "BTN5"};

}  // namespace

// The whole line goes through visible, not only the message, since the file name comes from
// outside as well.
std::string ScenarioError::to_string() const {
  return visible(file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + message);
}

// The number is used as an index without a check; it must be 0 to 5.
std::string_view button_name(int button) { return kButtonNames[button]; }

// The match is exact and sensitive to case, so btn1 is refused. The loop reads the table up to
// kButtonCount, so a higher count needs more names first.
std::optional<int> parse_button(std::string_view text) {
  for (int b = 1; b <= kButtonCount; ++b) {
    if (text == kButtonNames[b]) return b;
  }
  return std::nullopt;
}

// Needs a list already sorted by time, as parse_scenario leaves it. upper_bound finds the place
// after the actions with the same time: a new action at 2s goes behind those already at 2s, so
// equal times run in the order they were added. The insertion can move the elements, so do not
// keep pointers to them across a call.
void add_action(Scenario& scenario, Action action) {
  const auto at = std::upper_bound(scenario.actions.begin(), scenario.actions.end(), action.at,
                                   [](sim::Cycle t, const Action& a) { return t < a.at; });
  scenario.actions.insert(at, std::move(action));
}

// Collects at most one error per line instead of stopping at the first. The scenario returned
// beside the errors still holds the actions of the lines that parsed, so a caller must look at the
// errors before using it.
ParseResult parse_scenario(std::string_view text, const std::string& file) {
  ParseResult result;
  result.scenario.file = file;
  // Not text: nothing after the first bad byte can be trusted to be a line of commands.
  if (const auto bad = first_bad_byte(text)) {
    const std::string_view before = text.substr(0, bad->offset);
    const std::size_t line_start = before.rfind('\n');
    const int line = 1 + static_cast<int>(std::count(before.begin(), before.end(), '\n'));
    const int column = static_cast<int>(bad->offset - (line_start == std::string_view::npos ? 0 : line_start + 1)) + 1;
    result.errors.push_back(ScenarioError{
        file, line, column,
        "expected text, found " + bad->what + " (a scenario is a text file; nothing after it was read)"});
    return result;
  }
  std::vector<Action> actions;
  int line_number = 0;
  // An empty text goes round once as a single blank line, and a line feed at the very end does not
  // add another line.
  while (!text.empty() || line_number == 0) {
    const std::size_t newline = text.find('\n');
    const std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
    ++line_number;
    auto fail = [&](const LineError& e) {
      result.errors.push_back(ScenarioError{file, line_number, e.column, e.message});
    };
    auto tokens = tokenize(line);
    if (const auto* e = std::get_if<LineError>(&tokens)) {
      fail(*e);
      continue;
    }
    const auto& words = std::get<std::vector<Token>>(tokens);
    // Past this point the line has at least one word, so the search for kept_start below always
    // finds a byte.
    if (words.empty()) continue;
    // The command without comment and surrounding space; "found the end of the line" points just
    // past it.
    const std::string kept = trimmed(line);
    const std::size_t kept_start = line.find_first_not_of(" \t\r");
    // For "  end 1s  # x" kept_start is 2 and the kept text has 6 bytes, so the words fill columns
    // 3 to 8 and this is 9.
    const int end_column = static_cast<int>(kept_start + kept.size()) + 1;
    Cursor cursor(words, end_column);
    try {
      const Token& first = take_word(cursor, "'at TIME COMMAND ...' or 'end TIME'");
      if (first.text == "at") {
        Action action;
        // Both columns are read before the tokens they belong to are taken; afterwards the cursor
        // would give the position of the next token. check_run uses them to point at the time or
        // at the command.
        action.time_column = cursor.column();
        action.at = take_time(cursor, "a time from power-on", false);
        action.line = line_number;
        const int command_column = cursor.column();
        action.command_column = command_column;
        action.command = parse_command(cursor);
        if (!cursor.done()) throw Failure{cursor.expected("the end of the line")};
        // Turns the column in the line back into an index in the trimmed text. In "  at 1s press
        // BTN1" the command is at column 9 and kept_start is 2, so 9 - 1 - 2 = 6 and the source is
        // "press BTN1".
        action.source = kept.substr(static_cast<std::size_t>(command_column) - 1 - kept_start);
        // Reached only when the whole line was good, so a line with an error leaves no half-filled
        // action behind.
        actions.push_back(std::move(action));
      } else if (first.text == "end") {
        const sim::Cycle end = take_time(cursor, "the time the run ends", true);
        if (!cursor.done()) throw Failure{cursor.expected("the end of the line")};
        // The first end line stands and a later one is an error, even if it gives the same time.
        // The line may be anywhere in the file, since the action times are compared with the end
        // only in check_run.
        if (result.scenario.end) {
          throw Failure{LineError{first.column, "expected one 'end' line only, the end is already given on line " +
                                                    std::to_string(result.scenario.end_line)}};
        }
        result.scenario.end = end;
        result.scenario.end_line = line_number;
      } else {
        throw Failure{LineError{first.column, "expected 'at TIME COMMAND ...' or 'end TIME', found " + shown(first)}};
      }
    } catch (const Failure& failure) {
      fail(failure.error);
    }
  }
  // The file may list actions in any order of time. The sort is stable so that actions at the same
  // time keep their order in the file, and it gives add_action and check_run the order they need.
  std::stable_sort(actions.begin(), actions.end(), [](const Action& a, const Action& b) { return a.at < b.at; });
  result.scenario.actions = std::move(actions);
  return result;
}

ParseResult read_scenario(const std::string& path) {
  auto refused = [&](const std::string& why) {
    ParseResult result;
    result.scenario.file = path;
    result.errors.push_back(ScenarioError{path, 0, 0, why});
    return result;
  };
  // Not blocking: opening a FIFO for reading would otherwise wait for a writer. The checks are
  // made on what was opened, so that nothing can be swapped in between.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return refused("cannot read the scenario file (" + std::string(std::strerror(errno)) + ")");
  // Closes the descriptor on each of the returns that follow.
  struct Closer {  // NOLINT(cppcoreguidelines-special-member-functions): a local guard, never copied
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0)
    return refused("cannot read the scenario file (" + std::string(std::strerror(errno)) + ")");
  // The test for a regular file would refuse a directory too; this one comes first to give a more
  // helpful message.
  if (S_ISDIR(info.st_mode)) return refused("is a directory; give a scenario file (such as scenarios/buttons.scn)");
  if (!S_ISREG(info.st_mode)) {
    return refused(
        "is not a regular file (a device, a pipe or a socket); give a scenario file (such as "
        "scenarios/buttons.scn)");
  }
  const std::string too_large =
      "is larger than a scenario file may be (" + std::to_string(kMaxScenarioBytes / (1u << 20)) + " MiB)";
  if (static_cast<std::uint64_t>(info.st_size) > kMaxScenarioBytes) return refused(too_large);
  // The size may change while reading: read at most one byte more than allowed.
  std::string text(static_cast<std::size_t>(info.st_size) + 1, '\0');
  std::size_t size = 0;
  for (;;) {
    // The buffer starts one byte larger than the reported size, so for a file of 100 bytes the
    // first read can fill 100 of 101 and the next returns 0 at the end. A full buffer means that
    // the file has grown. The buffer then doubles, up to one byte over the limit; filling that
    // last byte proves the file too large.
    if (size == text.size()) {
      if (text.size() > kMaxScenarioBytes) return refused(too_large);
      text.resize(std::min(text.size() * 2, kMaxScenarioBytes + 1));
    }
    const ssize_t n = ::read(fd, text.data() + size, text.size() - size);
    // A signal interrupted the read before it got any data; nothing is lost, so it is simply tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return refused("reading the scenario file failed (" + std::string(std::strerror(errno)) + ")");
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  if (size > kMaxScenarioBytes) return refused(too_large);
  text.resize(size);
  return parse_scenario(text, path);
}

// Walks the actions in order of time and follows each button as the run would. An action that is
// refused does not change the state, so later ones are judged as if it were absent; a refused hold
// can therefore bring a second error on its release. An empty result means that nothing was
// refused.
std::vector<ScenarioError> check_run(const Scenario& scenario, sim::Cycle end) {
  std::vector<ScenarioError> errors;
  // Actions from the command line have no line; their messages name the option.
  auto error_at = [&](const Action& a, int column, std::string message) {
    errors.push_back(
        ScenarioError{a.line ? scenario.file : "command line", a.line, a.line ? column : 0, std::move(message)});
  };
  auto error = [&](const Action& a, std::string message) { error_at(a, a.command_column, std::move(message)); };
  auto line_of = [](const Action& a) { return a.line ? "line " + std::to_string(a.line) : std::string("--press"); };
  // Per button: the hold that keeps it down, and the action whose last edge (bounces included)
  // is the latest so far.
  struct State {
    // Points into scenario.actions, which stays unchanged during the call.
    const Action* held = nullptr;
    sim::Cycle busy_until = 0;  // the next edge may come at this cycle, not before
    std::string busy_why;       // what keeps it busy
  };
  std::map<int, State> buttons;
  // Without bounces the next edge needs only a later cycle. A plain press at 1s for 100ms releases
  // at cycle 17,600,000, so the button is free again from 17,600,001, and another press at exactly
  // 1.1s is refused.
  auto settle = [](sim::Cycle edge, int bounces) { return bounces > 0 ? edge + kBounceWindow : edge + 1; };
  for (const Action& a : scenario.actions) {
    // An action exactly at the end of the run is accepted.
    if (a.at > end) {
      error_at(a, a.time_column,
               "at " + format_duration(a.at) + " is after the end of the run at " + format_duration(end) +
                   " (it would never happen)");
      continue;
    }
    int button = 0;
    if (const auto* c = std::get_if<Hold>(&a.command)) button = c->button;
    if (const auto* c = std::get_if<Release>(&a.command)) button = c->button;
    if (const auto* c = std::get_if<Press>(&a.command)) button = c->button;
    if (button == 0) continue;
    // The first use of a button creates a state that is not held and is free from cycle 0, so an
    // action at power-on passes.
    State& state = buttons[button];
    const std::string name = kButtonNames[button];
    const bool release = std::holds_alternative<Release>(a.command);
    // Whether the button is held is tested before whether it is busy, so that a release without a
    // hold is reported as such and not as a matter of timing.
    if (release && state.held == nullptr) {
      error(a, name + " is not held at " + format_duration(a.at) + " (no hold before the release)");
      continue;
    }
    if (!release && state.held != nullptr) {
      error(a, name + " is held at " + format_duration(a.at) + " (since " + line_of(*state.held) +
                   "), so it cannot be " + (std::holds_alternative<Hold>(a.command) ? "held again" : "pressed"));
      continue;
    }
    if (a.at < state.busy_until) {
      error(a, name + " is still pressed or bouncing at " + format_duration(a.at) + " (" + state.busy_why + ")");
      continue;
    }
    auto busy = [&](const char* what, sim::Cycle edge, int bounces) {
      state.busy_until = settle(edge, bounces);
      state.busy_why = line_of(a) + " " + what + " it at " + format_duration(edge) +
                       (bounces > 0 ? ", bouncing until " + format_duration(edge + kBounceWindow) : "");
    };
    if (const auto* press = std::get_if<Press>(&a.command)) {
      // The contacts must have settled from the press before the release comes, so a duration
      // equal to the window is refused too.
      if (press->bounces > 0 && press->duration <= kBounceWindow) {
        error(a, "a press with bounces must last longer than their " + format_duration(kBounceWindow) + " window");
        continue;
      }
      // Only the release edge is recorded, as it is the later of the two. held stays null, because
      // a press ends by itself, and an action that falls inside it is caught by busy_until.
      busy("releases", a.at + press->duration, press->bounces);
    } else if (const auto* hold = std::get_if<Hold>(&a.command)) {
      state.held = &a;
      // A hold keeps the button busy too, so a release within the bounce window of its hold is
      // refused.
      busy("presses", a.at, hold->bounces);
    } else {
      state.held = nullptr;
      busy("releases", a.at, std::get<Release>(a.command).bounces);
    }
  }
  std::stable_sort(errors.begin(), errors.end(),
                   [](const ScenarioError& a, const ScenarioError& b) { return a.line < b.line; });
  return errors;
}

// Gives back the word that parse_command accepts for the command. The visitor has no catch-all
// overload, so a new kind of command does not compile until it gets a name here.
std::string_view command_name(const Command& command) {
  struct Name {
    std::string_view operator()(const SetTemperature&) const { return "temperature"; }
    std::string_view operator()(const Press&) const { return "press"; }
    std::string_view operator()(const Hold&) const { return "hold"; }
    std::string_view operator()(const Release&) const { return "release"; }
    std::string_view operator()(const SetCount&) const { return "count"; }
    std::string_view operator()(const AdcTimeout&) const { return "adc-timeout"; }
    std::string_view operator()(const DisplayNack&) const { return "display-nack"; }
    std::string_view operator()(const SdaLow&) const { return "sda-low"; }
    std::string_view operator()(const Expect&) const { return "expect"; }
    std::string_view operator()(const Snapshot&) const { return "snapshot"; }
  };
  return std::visit(Name{}, command);
}

}  // namespace thermosim
