#include "scenario/visible.h"

#include <cstdio>

namespace thermosim {

namespace {

bool shows_nothing(char32_t c) {
  struct Range {
    char32_t first, last;
  };
  static constexpr Range kInvisible[] = {
      {0x0080, 0x00A0},    // C1 controls, no-break space
      {0x00AD, 0x00AD},    // soft hyphen
      {0x034F, 0x034F},    // combining grapheme joiner
      {0x061C, 0x061C},    // Arabic letter mark
      {0x115F, 0x1160},    // Hangul fillers
      {0x17B4, 0x17B5},    // Khmer inherent vowels
      {0x180B, 0x180E},    // Mongolian variation selectors, vowel separator
      {0x2000, 0x200F},    // spaces of other widths, zero-width characters, direction marks
      {0x2028, 0x202F},    // line and paragraph separators, embeddings, narrow no-break space
      {0x205F, 0x206F},    // medium space, word joiner, invisible operators, isolates
      {0x3000, 0x3000},    // ideographic space
      {0x3164, 0x3164},    // Hangul filler
      {0xFE00, 0xFE0F},    // variation selectors
      {0xFEFF, 0xFEFF},    // byte order mark
      {0xFFA0, 0xFFA0},    // halfwidth Hangul filler
      {0xFFF0, 0xFFFB},    // specials, interlinear annotation
      {0xE0000, 0xE0FFF},  // tags, variation selectors supplement
  };
  for (const Range& r : kInvisible) {
    if (c >= r.first && c <= r.last) return true;
  }
  return false;
}

}  // namespace

std::optional<Utf8> decode_utf8(std::string_view text, std::size_t at, std::size_t& bad) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return Utf8{lead, 1};
  // The length of the sequence, the lead's bits, and the range of the second byte.
  std::size_t length = 0;
  char32_t code = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
    if (lead == 0xED) high = 0x9F;  // surrogates U+D800 ... U+DFFF
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;   // overlong below U+10000
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    bad = at;  // a continuation byte, an overlong two-byte lead (C0, C1), or F5 ... FF
    return std::nullopt;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (at + k >= text.size()) {
      bad = text.size();
      return std::nullopt;
    }
    const auto next = static_cast<unsigned char>(text[at + k]);
    if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) {
      bad = at + k;
      return std::nullopt;
    }
    code = (code << 6) | (next & 0x3Fu);
  }
  return Utf8{code, length};
}

std::string visible(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  char escape[16];
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\t' || c == '\n' || c == '\r') {
      out += c == '\t' ? "\\t" : c == '\n' ? "\\n" : "\\r";
      ++i;
      continue;
    }
    if (c < 0x20 || c == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      out += escape;
      ++i;
      continue;
    }
    std::size_t bad = 0;
    const auto sequence = decode_utf8(text, i, bad);
    if (!sequence) {
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      out += escape;
      ++i;
      continue;
    }
    if (shows_nothing(sequence->code)) {
      std::snprintf(escape, sizeof escape, "\\u{%04X}", static_cast<unsigned>(sequence->code));
      out += escape;
    } else {
      out.append(text.substr(i, sequence->length));
    }
    i += sequence->length;
  }
  return out;
}

}  // namespace thermosim
