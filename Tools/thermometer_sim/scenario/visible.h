// Text as a message shows it: user text (a file name, a value, a word of a scenario) may hold
// bytes that a terminal does not show, or acts on (a terminal escape), or characters that look
// like nothing or like a plain space. Messages show those escaped, so that what was found is what
// the user reads.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace thermosim {

struct Utf8 {
  char32_t code = 0;
  std::size_t length = 0;  // bytes
};

// The UTF-8 sequence that starts at text[at] (at < text.size()): its code point and length; or
// nothing when it is not well-formed (no overlong forms, no surrogates, nothing above U+10FFFF),
// with `bad` set to the offset of the first byte that makes it so (text.size() when the text ends
// inside the sequence).
std::optional<Utf8> decode_utf8(std::string_view text, std::size_t at, std::size_t& bad);

// `text` with control bytes as \t, \n, \r or \xNN (DEL included), bytes outside well-formed UTF-8
// as \xNN, and characters that show nothing or only a blank (C1 controls, the no-break and other
// special spaces, zero-width and direction marks, the byte order mark, variation selectors, tags)
// as \u{XXXX}. Everything else, printable UTF-8 included, is kept as it is.
std::string visible(std::string_view text);

}  // namespace thermosim
