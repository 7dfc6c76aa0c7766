// Scenario files: every command with its values, time order, comments and quoting, and every
// error with its file:line:column and what was expected there.
#include "scenario/scenario.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <variant>

namespace {

using namespace thermosim;

// Hands the parser text from memory under a fixed label. The label comes back as the prefix of
// each formatted error, which is why the expected messages below begin with "demo.scn:".
ParseResult parse(const std::string& text) { return parse_scenario(text, "demo.scn"); }

// Gives typed access to the variant inside an action. The match is on the exact alternative, so
// asking for Press on an action that holds a Hold is a test failure rather than a wrong read.
template <typename T>
const T& command(const Action& action) {
  const T* c = std::get_if<T>(&action.command);
  EXPECT_NE(c, nullptr) << "line " << action.line << " is a " << command_name(action.command);
  // After a mismatch the caller still gets a valid reference, to a value-initialized object with
  // static lifetime, so the remaining checks run instead of dereferencing null. EXPECT is needed
  // above because gtest's ASSERT macros return from the function without a value. T must be
  // default-constructible.
  static const T kNone{};
  return c ? *c : kNone;
}

// Expected times are in cycles at 16,000,000 per second: "at 1s" is 16,000,000 and "for 300ms" is
// 4,800,000. The script is already in time order, so index i in the action list belongs to text
// line i + 2, the first line being a comment. Inserting a command shifts the indexes and line
// numbers below.
TEST(Scenario, every_command_with_its_values) {
  const ParseResult r = parse(
      "# the example of every command\n"
      "at 0      temperature 0.4\n"
      "at 1s     press BTN1\n"
      "at 3s     press BTN3 for 300ms bounce 8\n"
      "at 4s     hold BTN4\n"
      "at 4.4s   release BTN4\n"
      "at 5s     temperature 25 ramp 10s\n"
      "at 6s     count 2048\n"
      "at 7s     adc-timeout 1\n"
      "at 8s     display-nack 2s\n"
      "at 9s     sda-low 50ms\n"
      "at 10s    expect \"Temp:\" \"0.0\" celsius\n"
      "at 10s    snapshot calibrated\n"
      "at 11s    expect \"Start\" \"screen\" none\n"
      "at 11.5s  press BTN5 bounce 3 for 1s\n"
      "at 11.6s  temperature -12.25\n"
      "at 11.7s  hold BTN2 bounce 4\n"
      "at 11.8s  release BTN2 bounce 100\n"
      "end 12s\n");
  // gtest evaluates the streamed message just when the assertion fails, so front() is not called
  // on the empty error list of a good parse.
  ASSERT_TRUE(r.ok()) << r.errors.front().to_string();
  const auto& a = r.scenario.actions;
  // Must be fatal: the checks below index up to a[16], which would be out of bounds if a command
  // had been dropped.
  ASSERT_EQ(a.size(), 17u);

  EXPECT_EQ(a[0].at, 0u);
  EXPECT_DOUBLE_EQ(command<SetTemperature>(a[0]).celsius, 0.4);
  // A temperature without "ramp" leaves the optional empty, which keeps a plain step distinct from
  // a ramp that has a duration.
  EXPECT_FALSE(command<SetTemperature>(a[0]).ramp.has_value());

  EXPECT_EQ(a[1].at, 16'000'000u);
  EXPECT_EQ(command<Press>(a[1]).button, 1);
  EXPECT_EQ(command<Press>(a[1]).duration, 1'600'000u) << "100 ms unless 'for' says otherwise";
  EXPECT_EQ(command<Press>(a[1]).bounces, 0);

  EXPECT_EQ(command<Press>(a[2]).button, 3);
  EXPECT_EQ(command<Press>(a[2]).duration, 4'800'000u);
  EXPECT_EQ(command<Press>(a[2]).bounces, 8);

  EXPECT_EQ(command<Hold>(a[3]).button, 4);
  // A decimal time has to land on the exact cycle: 4.4 s x 16,000,000 = 70,400,000, although 4.4
  // has no exact binary floating-point form.
  EXPECT_EQ(a[4].at, 70'400'000u);
  EXPECT_EQ(command<Release>(a[4]).button, 4);

  EXPECT_DOUBLE_EQ(command<SetTemperature>(a[5]).celsius, 25.0);
  // Comparing with a whole optional makes a missing ramp fail the check cleanly, where
  // dereferencing an empty one would be undefined.
  EXPECT_EQ(command<SetTemperature>(a[5]).ramp, std::optional<sim::Cycle>(160'000'000u));

  EXPECT_EQ(command<SetCount>(a[6]).count, 2048u);
  EXPECT_EQ(command<AdcTimeout>(a[7]).conversions, 1);
  EXPECT_EQ(command<DisplayNack>(a[8]).duration, 32'000'000u);
  EXPECT_EQ(command<SdaLow>(a[9]).duration, 800'000u);

  EXPECT_EQ(command<Expect>(a[10]).line1, "Temp:");
  EXPECT_EQ(command<Expect>(a[10]).line2, "0.0");
  EXPECT_TRUE(command<Expect>(a[10]).celsius);
  EXPECT_EQ(command<Snapshot>(a[11]).name, "calibrated");
  EXPECT_FALSE(command<Expect>(a[12]).celsius);

  EXPECT_EQ(command<Press>(a[13]).duration, 16'000'000u) << "'for' and 'bounce' in either order";
  EXPECT_EQ(command<Press>(a[13]).bounces, 3);
  EXPECT_DOUBLE_EQ(command<SetTemperature>(a[14]).celsius, -12.25);
  EXPECT_EQ(command<Hold>(a[3]).bounces, 0);
  EXPECT_EQ(command<Hold>(a[15]).bounces, 4);
  EXPECT_EQ(command<Release>(a[16]).bounces, 100);

  EXPECT_EQ(r.scenario.end, std::optional<sim::Cycle>(192'000'000u));
  EXPECT_EQ(r.scenario.end_line, 19);
  EXPECT_EQ(a[2].line, 4);
  // The stored source starts at the command word, without the "at 3s" before it or the padding
  // between them.
  EXPECT_EQ(a[2].source, "press BTN3 for 300ms bounce 8");
}

// The sort by time must be stable. "late" and "later" are both at 5s and have to keep their file
// order, while "zero", written last, moves to the front.
TEST(Scenario, lines_run_in_time_order_and_the_same_time_in_file_order) {
  const ParseResult r = parse(
      "at 5s snapshot late\n"
      "at 1s snapshot first\n"
      "at 5s snapshot later\n"
      "at 0 snapshot zero\n");
  ASSERT_TRUE(r.ok());
  std::vector<std::string> names;
  for (const auto& a : r.scenario.actions) names.push_back(command<Snapshot>(a).name);
  EXPECT_EQ(names, (std::vector<std::string>{"zero", "first", "late", "later"}));
  // Without an "end" line the parse still succeeds and the end stays empty, so code that reads it
  // must handle both cases.
  EXPECT_FALSE(r.scenario.end.has_value());
}

// Each line ends in CRLF, so a carriage return left on a word would break "BTN2" or the final
// time. The '#' after "3s" starts a comment with no space before it, but inside quotes it is kept
// as text.
TEST(Scenario, comments_blank_lines_tabs_and_crlf_are_ignored) {
  const ParseResult r = parse(
      "\r\n"
      "   # indented comment\r\n"
      "\tat 1s\tpress BTN2   # a comment after a command\r\n"
      "at 2s expect \"#1\" \"a\\\"b\\\\c\" none # a '#' inside quotes is text\r\n"
      "end 3s#no space needed\r\n");
  ASSERT_TRUE(r.ok()) << r.errors.front().to_string();
  ASSERT_EQ(r.scenario.actions.size(), 2u);
  EXPECT_EQ(command<Press>(r.scenario.actions[0]).button, 2);
  EXPECT_EQ(r.scenario.actions[0].source, "press BTN2");
  EXPECT_EQ(command<Expect>(r.scenario.actions[1]).line1, "#1");
  EXPECT_EQ(command<Expect>(r.scenario.actions[1]).line2, "a\"b\\c");
  EXPECT_EQ(r.scenario.end, std::optional<sim::Cycle>(48'000'000u));
}

// Covers the edges of what a text may be: both lines empty, a number of exactly 11 characters,
// which is the longest a line takes, and a trailing space that is allowed because celsius puts a
// unit sign after it.
TEST(Scenario, texts_that_the_screen_shows_are_accepted_to_the_full_line) {
  const ParseResult r = parse(
      "at 1s expect \"\" \"\" none\n"
      "at 1s expect \"-2147483648\" \"Conv Err\" celsius\n"
      "at 1s expect \"Diff:\" \"12 \" celsius\n");  // spaces before the sign place it: visible
  ASSERT_TRUE(r.ok()) << r.errors.front().to_string();
}

// Hint for a place where a time of zero is valid, the start time of an action. The
// longer-than-zero variant below serves durations and the end of the run.
const std::string kSuch = "(such as 0, 1s, 4.4s, 300ms, 2500us or 1600c)";
const std::string kSuchLonger = "(such as 1s, 4.4s, 300ms, 2500us or 1600c)";  // no 0 where 0 is refused
const std::string kCommandList =
    "(temperature, press, hold, release, count, adc-timeout, display-nack, sda-low, expect or snapshot)";

// One single-line scenario and its complete formatted error. Columns count from 1, so in "at 1x
// press BTN1" the word "1x" is at column 4.
struct BadLine {
  std::string text;
  std::string error;  // the whole message as the user reads it
};

// Something missing is reported one column past the last word: "at" gives column 3, and "at 1s
// snapshot   # no name" gives 15, not the column of the comment. A bad escape is reported at its
// backslash instead of at the opening quote. The rows are built from the hint strings above, so
// those must stay defined earlier in the file, since objects at namespace scope are initialized in
// order of definition.
const BadLine kBadLines[] = {
    {"at", "demo.scn:1:3: expected a time from power-on " + kSuch + ", found the end of the line"},
    {"at 1x press BTN1",
     "demo.scn:1:4: expected a time from power-on " + kSuch + ", found '1x': 'x' is not a unit (s, ms, us or c)"},
    {"at 1.5 press BTN1",
     "demo.scn:1:4: expected a time from power-on " + kSuch + ", found '1.5': it has no unit (s, ms, us or c)"},
    {"at -1s press BTN1",
     "demo.scn:1:4: expected a time from power-on " + kSuch + ", found '-1s': times and durations are not signed"},
    {"at 1s", "demo.scn:1:6: expected a command " + kCommandList + ", found the end of the line"},
    {"at 1s jump", "demo.scn:1:7: expected a command " + kCommandList + ", found 'jump'"},
    {"wait 1s", "demo.scn:1:1: expected 'at TIME COMMAND ...' or 'end TIME', found 'wait'"},
    {"\"at\" 1s press BTN1", "demo.scn:1:1: expected 'at TIME COMMAND ...' or 'end TIME', found \"at\""},
    {"at 1s temperature warm",
     "demo.scn:1:19: expected a temperature in degrees Celsius (such as 21.5 or -4), found 'warm'"},
    {"at 1s temperature 2e1",
     "demo.scn:1:19: expected a temperature in degrees Celsius (such as 21.5 or -4), found '2e1'"},
    {"at 1s temperature -300",
     "demo.scn:1:19: expected a temperature in degrees Celsius (such as 21.5 or -4) above -273.15 and at most 1000, "
     "found '-300': out of range"},
    {"at 1s temperature 20 ramp",
     "demo.scn:1:26: expected the ramp's duration " + kSuchLonger + ", found the end of the line"},
    {"at 1s temperature 20 ramp 0s",
     "demo.scn:1:27: expected the ramp's duration " + kSuchLonger + " longer than zero, found '0s'"},
    {"at 1s temperature 20 fast", "demo.scn:1:22: expected 'ramp DURATION' or the end of the line, found 'fast'"},
    {"at 1s press BTN6", "demo.scn:1:13: expected a button, BTN1 to BTN5, found 'BTN6'"},
    {"at 1s press BTN1 for",
     "demo.scn:1:21: expected how long the button is pressed " + kSuchLonger + ", found the end of the line"},
    {"at 1s press BTN1 bounce many",
     "demo.scn:1:25: expected a number of contact bounces from 0 to 100 (a whole number), found 'many'"},
    {"at 1s press BTN1 bounce 101",
     "demo.scn:1:25: expected a number of contact bounces from 0 to 100, found '101': out of range"},
    {"at 1s press BTN1 for 1s for 2s", "demo.scn:1:25: expected 'bounce N' or the end of the line, found 'for'"},
    {"at 1s press BTN1 now", "demo.scn:1:18: expected 'for DURATION', 'bounce N' or the end of the line, found 'now'"},
    {"at 1s hold", "demo.scn:1:11: expected a button, BTN1 to BTN5, found the end of the line"},
    {"at 1s release btn2", "demo.scn:1:15: expected a button, BTN1 to BTN5, found 'btn2'"},
    {"at 1s hold BTN1 BTN2", "demo.scn:1:17: expected 'bounce N' or the end of the line, found 'BTN2'"},
    {"at 1s release BTN1 bounce",
     "demo.scn:1:26: expected a number of contact bounces from 0 to 100, found the end of the line"},
    {"at 1s count 4096", "demo.scn:1:13: expected a converter count from 0 to 4095, found '4096': out of range"},
    {"at 1s count -1", "demo.scn:1:13: expected a converter count from 0 to 4095, found '-1': out of range"},
    {"at 1s count 12.5", "demo.scn:1:13: expected a converter count from 0 to 4095 (a whole number), found '12.5'"},
    {"at 1s adc-timeout 0",
     "demo.scn:1:19: expected a number of conversions from 1 to 1000000, found '0': out of range"},
    {"at 1s display-nack", "demo.scn:1:19: expected how long the display does not acknowledge " + kSuchLonger +
                               ", found the end of the line"},
    {"at 1s sda-low 50", "demo.scn:1:15: expected how long the data line is held low " + kSuchLonger +
                             ", found '50': it has no unit (s, ms, us or c)"},
    {"at 1s expect Temp: \"0.0\" celsius",
     "demo.scn:1:14: expected the first line's text in double quotes, found 'Temp:'"},
    {"at 1s expect \"Temp:\" \"0.0\"", "demo.scn:1:27: expected celsius or none, found the end of the line"},
    {"at 1s expect \"Temp:\" \"0.0\" kelvin", "demo.scn:1:28: expected celsius or none, found 'kelvin'"},
    {"at 1s expect \"Temp:\" \"0.0", "demo.scn:1:22: expected a closing quote for the text that starts here"},
    {"at 1s expect \"Te\\mp:\" \"0.0\" none",
     "demo.scn:1:17: expected \\\" or \\\\ after a backslash in a quoted text"},
    {"at 1s expect \"Temperature:\" \"0.0\" none",
     "demo.scn:1:14: expected the first line's text of at most 11 characters (what a line holds), found 12 "
     "characters"},
    {"at 1s expect \"Temp: \" \"0.0\" none",
     "demo.scn:1:14: expected the first line's text without a trailing space (it cannot be seen on the glass)"},
    {"at 1s expect \"Temp:\" \"0.0 \" none",
     "demo.scn:1:22: expected the second line's text without a trailing space when there is no unit sign (it cannot "
     "be seen on the glass), found \"0.0 \""},
    {"at 1s expect \"Temp:\" \"\xC3\xA9\" none",
     "demo.scn:1:22: expected the second line's text of characters the display's font has (codes 32 to 126), found a "
     "byte 195 at character 1"},
    {"at 1s expect \"Temp:\"\"0.0\" none",
     "demo.scn:1:21: expected a space between words, found '\"0.0\"' right after \"Temp:\""},
    {"at 1s press BTN1\"x\"", "demo.scn:1:17: expected a space between words, found '\"x\"' right after 'BTN1'"},
    {"at 1s expect \"a\"b#c", "demo.scn:1:17: expected a space between words, found 'b' right after \"a\""},
    {"at 1s press BTN1\xE2\x80\x8B",
     "demo.scn:1:13: expected a button, BTN1 to BTN5, found 'BTN1\\u{200B}'"},  // zero-width space
    {"at 1s snapshot ../x",
     "demo.scn:1:16: expected a snapshot name (letters, digits, '_', '-' and '.', not first; at most 64), found "
     "'../x'"},
    {"at 1s snapshot   # no name",
     "demo.scn:1:15: expected a snapshot name (letters, digits, '_', '-' and '.', not first; at most 64), found the "
     "end of the line"},
    {"end", "demo.scn:1:4: expected the time the run ends " + kSuchLonger + ", found the end of the line"},
    {"end 0", "demo.scn:1:5: expected the time the run ends " + kSuchLonger + " longer than zero, found '0'"},
    {"end 5s now", "demo.scn:1:8: expected the end of the line, found 'now'"},
};

// Exactly one error per row also shows that a bad word does not set off follow-up errors on the
// same line. The input text is streamed into each check because the table rows have no other
// label.
TEST(Scenario, each_bad_line_gives_one_error_at_its_column) {
  for (const BadLine& bad : kBadLines) {
    const ParseResult r = parse(bad.text + "\n");
    // Guards the errors[0] access below. A wrong count ends the whole test at that row, while a
    // wrong message lets the loop go on to the next row.
    ASSERT_EQ(r.errors.size(), 1u) << bad.text;
    EXPECT_EQ(r.errors[0].to_string(), bad.error) << bad.text;
  }
}

TEST(Scenario, every_bad_line_of_a_file_is_reported_in_line_order) {
  const ParseResult r = parse(
      "at 1s press BTN1\n"
      "at 2s press BTN9 for 0s\n"  // two faults on the line: the first is reported
      "# fine\n"
      "end 5s\n"
      "end 6s\n"
      "at 3s hold\n");
  ASSERT_EQ(r.errors.size(), 3u);
  EXPECT_EQ(r.errors[0].to_string(), "demo.scn:2:13: expected a button, BTN1 to BTN5, found 'BTN9'");
  EXPECT_EQ(r.errors[1].to_string(), "demo.scn:5:1: expected one 'end' line only, the end is already given on line 4");
  EXPECT_EQ(r.errors[2].to_string(), "demo.scn:6:11: expected a button, BTN1 to BTN5, found the end of the line");
}

// Parsing accepts all of these lines, because whether holds pair up depends on the other actions
// and on an end time that is passed in separately. The checks therefore sit in check_run, which
// needs a scenario that has already parsed.
TEST(Scenario, run_checks_point_at_actions_past_the_end_and_holds_that_do_not_pair) {
  const ParseResult r = parse(
      "at 1s hold BTN2\n"
      "at 2s hold BTN2\n"
      "at 3s press BTN2\n"
      "at 4s release BTN2\n"
      "at 5s release BTN2\n"
      "at 6s release BTN1\n"
      "at 9s expect \"Start\" \"screen\" none\n"
      "at 8s hold BTN3\n");
  ASSERT_TRUE(r.ok());
  const auto problems = check_run(r.scenario, sim::seconds(8));
  ASSERT_EQ(problems.size(), 5u);
  EXPECT_EQ(problems[0].to_string(), "demo.scn:2:7: BTN2 is held at 2s (since line 1), so it cannot be held again");
  EXPECT_EQ(problems[1].to_string(), "demo.scn:3:7: BTN2 is held at 3s (since line 1), so it cannot be pressed");
  EXPECT_EQ(problems[2].to_string(), "demo.scn:5:7: BTN2 is not held at 5s (no hold before the release)");
  EXPECT_EQ(problems[3].to_string(), "demo.scn:6:7: BTN1 is not held at 6s (no hold before the release)");
  // This problem points at the time, column 4, whereas the pairing problems point at the command
  // word, column 7.
  EXPECT_EQ(problems[4].to_string(), "demo.scn:7:4: at 9s is after the end of the run at 8s (it would never happen)");
  EXPECT_EQ(check_run(r.scenario, sim::seconds(9)).size(), 4u) << "an action at the end itself still runs";
}

TEST(Scenario, a_button_is_not_pressed_again_before_its_last_edge_has_settled) {
  const ParseResult r = parse(
      "at 1s press BTN1 for 500ms\n"
      "at 1.5s press BTN1\n"  // the release edge itself
      "at 1.5s press BTN2 for 500ms\n"
      "at 2.000001s press BTN2\n"    // one microsecond after the release: fine
      "at 3s press BTN3 bounce 2\n"  // released at 3.1s, bouncing until 3.103s
      "at 3.102s press BTN3\n"
      "at 4s press BTN4 for 2ms bounce 1\n"
      "at 5s hold BTN5 bounce 1\n"
      "at 5.002s release BTN5\n"
      "at 6s press BTN2\n");
  ASSERT_TRUE(r.ok());
  // The run ends well after the last action, so no past-the-end problem mixes with the edge
  // checks.
  const auto problems = check_run(r.scenario, sim::seconds(10));
  ASSERT_EQ(problems.size(), 4u);
  // The release instant itself still counts as busy: 1s + 500ms = 1.5s, exactly when the second
  // press would start. BTN2, pressed one microsecond after its release, is accepted.
  EXPECT_EQ(problems[0].to_string(),
            "demo.scn:2:9: BTN1 is still pressed or bouncing at 1.5s (line 1 releases it at 1.5s)");
  EXPECT_EQ(problems[1].to_string(),
            "demo.scn:6:11: BTN3 is still pressed or bouncing at 3.102s (line 5 releases it at 3.1s, bouncing until "
            "3.103s)");
  // BTN4 is pressed for 2ms, shorter than the 3ms window, so its release would come while the
  // press edge was still bouncing.
  EXPECT_EQ(problems[2].to_string(), "demo.scn:7:7: a press with bounces must last longer than their 3ms window");
  // The window applies to a hold's edge too: held at 5s, BTN5 bounces until 5.003s, and a release
  // at 5.002s falls inside it.
  EXPECT_EQ(
      problems[3].to_string(),
      "demo.scn:9:11: BTN5 is still pressed or bouncing at 5.002s (line 8 presses it at 5s, bouncing until 5.003s)");
}

// Like the bad-line rows, but the text is used exactly as written and a label says which kind of
// byte is being tried, since the raw bytes would print badly in a failure message.
struct BadText {
  std::string text;
  std::string error;
  const char* why;
};

const std::string kNotText = " (a scenario is a text file; nothing after it was read)";

const BadText kBadTexts[] = {
    {std::string("at 1s press BTN1\nat 2s pr\0ess BTN2\n", 35),
     "demo.scn:2:9: expected text, found a NUL byte" + kNotText, "NUL"},
    {"at 1s press BTN9\n\x1B[2J\n", "demo.scn:2:1: expected text, found the control byte 0x1B" + kNotText,
     "a terminal escape, and only that error although line 1 is bad too"},
    {"# \x7F\n", "demo.scn:1:3: expected text, found the control byte 0x7F" + kNotText, "DEL"},
    {"\f", "demo.scn:1:1: expected text, found the control byte 0x0C" + kNotText, "form feed"},
    {"# \xFF\xFE", "demo.scn:1:3: expected text, found the byte 0xFF, which is not UTF-8 text" + kNotText,
     "never in UTF-8"},
    {"# \xC0\x80", "demo.scn:1:3: expected text, found the byte 0xC0, which is not UTF-8 text" + kNotText,
     "overlong NUL"},
    {"# \xE0\x80\x80", "demo.scn:1:4: expected text, found the byte 0x80, which is not UTF-8 text" + kNotText,
     "overlong, 3 bytes"},
    {"# \xED\xA0\x80", "demo.scn:1:4: expected text, found the byte 0xA0, which is not UTF-8 text" + kNotText,
     "a surrogate"},
    {"# \xF4\x90\x80\x80", "demo.scn:1:4: expected text, found the byte 0x90, which is not UTF-8 text" + kNotText,
     "above U+10FFFF"},
    {"# \xC3", "demo.scn:1:3: expected text, found the byte 0xC3, a UTF-8 sequence cut short" + kNotText,
     "cut at the end"},
    {"# \xC3(", "demo.scn:1:4: expected text, found the byte 0x28, which is not UTF-8 text" + kNotText,
     "no continuation"},
};

TEST(Scenario, a_text_with_a_bad_byte_gives_one_error_at_that_byte_and_no_actions) {
  for (const BadText& bad : kBadTexts) {
    // No newline is added here. After the row that ends in 0xC3 it would become a wrong second
    // byte, and the cut-short case would no longer be reached.
    const ParseResult r = parse(bad.text);
    ASSERT_EQ(r.errors.size(), 1u) << bad.why;
    EXPECT_EQ(r.errors[0].to_string(), bad.error) << bad.why;
    EXPECT_TRUE(r.scenario.actions.empty()) << bad.why;
  }
  // Valid sequences of two, three and four bytes must pass. The literal is split before "C, ice"
  // because C is a hex digit and would otherwise be read as part of the \xB0 escape.
  const ParseResult utf8 = parse(
      "# 0 \xC2\xB0"
      "C, ice water \xE2\x80\x94 \xF0\x9F\xA7\x8A\nat 1s press BTN1\n");
  EXPECT_TRUE(utf8.ok()) << "UTF-8 text in a comment is text: " << utf8.errors.front().to_string();
}

// Gives each test an empty directory of its own for cases that need real files, and removes it
// afterwards, even when a fatal assertion ended the test early.
class ScenarioFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id plus test name keeps tests apart when several test processes run at once. Process
    // ids get reused, so whatever an interrupted run left under the same name is removed before
    // the directory is created.
    dir_ = std::filesystem::temp_directory_path() / ("scenario-file-test-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const char* name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
};

// Each of these paths has to be turned down by its type, its size or a failed lookup. If the
// reader simply opened and read them, the devices would supply data without end and the pipe would
// block, so a regression here may show up as a hang.
TEST_F(ScenarioFile, what_is_not_a_regular_file_of_at_most_4_mib_is_one_error_and_is_not_read) {
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  std::filesystem::create_directories(dir_ / "dir");
  // Opening the stream creates the empty file, and the temporary closes it at the end of the
  // statement, before the resize. One byte over the limit is the smallest size that must be
  // refused.
  std::ofstream(path("large")) << "";
  std::filesystem::resize_file(path("large"), kMaxScenarioBytes + 1);  // sparse: nothing written
  const std::string kNotRegular =
      "is not a regular file (a device, a pipe or a socket); give a scenario file (such as scenarios/buttons.scn)";
  // Holds a full path rather than a name inside the test directory, because the device cases live
  // elsewhere.
  struct Case {
    std::string path;
    std::string message;
  };
  const Case kCases[] = {
      {path("missing.scn"), "cannot read the scenario file (No such file or directory)"},
      {path("dir"), "is a directory; give a scenario file (such as scenarios/buttons.scn)"},
      {"/dev/zero", kNotRegular},     // endless
      {"/dev/urandom", kNotRegular},  // endless, and not text
      {path("fifo"), kNotRegular},    // no writer: opening it must not wait for one
      {path("large"), "is larger than a scenario file may be (4 MiB)"},
  };
  for (const Case& c : kCases) {
    const ParseResult r = read_scenario(c.path);
    ASSERT_EQ(r.errors.size(), 1u) << c.path;
    EXPECT_EQ(r.errors[0].line, 0) << c.path;
    EXPECT_EQ(r.errors[0].message, c.message) << c.path;
  }
}

// The counterpart of the one-byte-over case: the limit itself is still allowed.
TEST_F(ScenarioFile, a_file_of_exactly_4_mib_is_read_whole) {
  std::string text = "at 1s press BTN1\n";
  const std::string comment = "# " + std::string(61, '.') + "\n";  // 64 bytes a line
  while (text.size() + comment.size() <= kMaxScenarioBytes - 7) text += comment;
  // Fills the gap that is too small for another 64-byte line, here 40 '#' characters, which form
  // one more comment. The last line has no newline, so it also checks that an unterminated line is
  // parsed.
  text += std::string(kMaxScenarioBytes - 7 - text.size(), '#') + "\nend 2s";
  ASSERT_EQ(text.size(), kMaxScenarioBytes);
  // Binary mode keeps the bytes on disk equal to the text, so the size checked above is the file's
  // size. The temporary stream is flushed and closed before the file is read back.
  std::ofstream(path("big.scn"), std::ios::binary) << text;
  const ParseResult r = read_scenario(path("big.scn"));
  ASSERT_TRUE(r.ok()) << r.errors.front().to_string();
  EXPECT_EQ(r.scenario.actions.size(), 1u);
  EXPECT_EQ(r.scenario.end, std::optional<sim::Cycle>(32'000'000u)) << "the last line was read";
}

// The result is the number in the name, counted from 1, not a zero-based index. Matching is
// case-sensitive, and a name outside the range or without a digit gives an empty optional.
TEST(Scenario, buttons_are_named_btn1_to_btn5) {
  EXPECT_EQ(parse_button("BTN1"), std::optional<int>(1));
  EXPECT_EQ(parse_button("BTN5"), std::optional<int>(5));
  EXPECT_FALSE(parse_button("BTN0").has_value());
  EXPECT_FALSE(parse_button("BTN6").has_value());
  EXPECT_FALSE(parse_button("btn1").has_value());
  EXPECT_FALSE(parse_button("BTN").has_value());
}

}  // namespace
