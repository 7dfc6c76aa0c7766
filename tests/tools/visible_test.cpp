// User text in messages: what a terminal would not show, or would act on, is escaped; every other
// character, UTF-8 included, is shown as it is.
#include "scenario/visible.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  std::string text;
  std::string shown;
  const char* why;
};

const Case kCases[] = {
    {"BTN1@1s", "BTN1@1s", "plain text is kept"},
    {"0.4 \xC2\xB0"
     "C \xE2\x80\x94 ok",
     "0.4 \xC2\xB0"
     "C \xE2\x80\x94 ok",
     "printable UTF-8 is kept"},
    {std::string("a\0b", 3), "a\\x00b", "NUL"},
    {"\x1B[31mred", "\\x1B[31mred", "a terminal escape does nothing"},
    {"a\tb\nc\rd", "a\\tb\\nc\\rd", "tab and line ends"},
    {"\x7F", "\\x7F", "DEL"},
    {"\xFF"
     "x\xC3",
     "\\xFFx\\xC3", "bytes outside UTF-8, and a sequence cut short"},
    {"\xE0\x80\x80", "\\xE0\\x80\\x80", "an overlong form, byte by byte"},
    {"BTN1\xE2\x80\x8B", "BTN1\\u{200B}", "a zero-width space looks like nothing"},
    {"\xEF\xBB\xBF"
     "at",
     "\\u{FEFF}at", "the byte order mark"},
    {"a\xC2\xA0"
     "b",
     "a\\u{00A0}b", "a no-break space looks like a space"},
    {"\xC2\x85", "\\u{0085}", "a C1 control"},
    {"\xE2\x80\xAE"  // NOLINT(misc-misleading-bidirectional): the override is what the test shows escaped
     "abc",
     "\\u{202E}abc", "a direction override would reverse what follows"},
};

TEST(Visible, what_a_terminal_would_not_show_is_escaped) {
  for (const Case& c : kCases) EXPECT_EQ(thermosim::visible(c.text), c.shown) << c.why;
}

}  // namespace
