// font_preview: writes the whole 11x18 font and every screen the firmware can show as PNG files,
// and the glyphs as a text picture.
//
//   font_preview [--scale N] OUTPUT_DIR
//   font_preview --glyph-text FILE [[--scale N] OUTPUT_DIR]
//
// FILE                    every glyph as rows of '#' (ink) and '.' (background): for each code
//                         32 ... 126 a line "glyph <code> '<character>'" and the glyph's 18 rows
//                         of 11 columns, top row first; a blank line between glyphs
// OUTPUT_DIR/font.png     the 95 glyphs enlarged, 16 to a row from the space, with the font's
//                         guide rows and the edge columns tinted
// OUTPUT_DIR/screens.png  every screen side by side, each as the glass shows it
// OUTPUT_DIR/text.png     running text in the font, for judging it in words
// OUTPUT_DIR/screen_<name>.png  each screen on its own
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "OLED.h"
#include "png_canvas.h"
#include "preview_platform.h"
#include "thermistor_misc.h"

namespace font_preview {
namespace {

// Each row of a glyph is one 16-bit word with its 11 columns in the top bits, and a glyph is 18
// such words in a row. Glyph n therefore starts at word n * 18 of the table.
constexpr int kGlyphWidth = 11;
constexpr int kGlyphHeight = 18;
constexpr int kGlyphsPerRow = 16;

constexpr Rgb kPaper{24, 24, 28};
constexpr Rgb kCaption{170, 170, 170};
constexpr Rgb kGlassDark{10, 12, 16};
constexpr Rgb kGlassLit{190, 225, 255};
constexpr Rgb kInk{245, 245, 235};
constexpr Rgb kCell{52, 52, 60};
constexpr Rgb kCellCapRows{60, 60, 74};  // rows 1 ... 14: digits and capitals
constexpr Rgb kCellXRows{68, 68, 88};    // rows 5 ... 14: short lower case
constexpr Rgb kCellDescent{62, 54, 54};  // rows 15 ... 17: descenders
constexpr Rgb kCellEdge{84, 44, 44};     // columns 0 and 10: normally blank

// The name serves as the caption and as part of the file name screen_<name>.png, so it has to be
// unique and fit for a file name. A plain function pointer holds the drawing code, so a lambda in
// the table can't capture anything.
struct Screen {
  const char* name;
  void (*draw)();
};

// Every screen the firmware draws (start screen, unknown screen, the three readouts and the
// error screen), with the edge cases of its layout.
const Screen kScreens[] = {
    {"start", [] { DisplayText("Start", "screen", NoUnit); }},
    {"unknown", [] { DisplayText("Unknown", "screen", NoUnit); }},
    {"temp", [] { DisplayTextAndFloat("Temp:", 23.9f, Celsius); }},
    {"temp_zero", [] { DisplayTextAndFloat("Temp:", 0.0f, Celsius); }},
    {"temp_open_sensor", [] { DisplayTextAndFloat("Temp:", -261.685f, Celsius); }},
    {"temp_shorted_sensor", [] { DisplayTextAndFloat("Temp:", -273.15f, Celsius); }},
    {"temp_hottest", [] { DisplayTextAndFloat("Temp:", 470.965f, Celsius); }},
    {"diff", [] { DisplayTextAndFloat("Diff:", -23.9f, Celsius); }},
    {"adc", [] { DisplayTextAndInteger("ADC:", 2048, NoUnit); }},
    {"error", [] { DisplayTextAndInteger("Error:", 3, NoUnit); }},
    {"conv_err",
     [] {
       // The flag outlives this screen because it belongs to the platform code. It is cleared
       // again here, or FormatText would keep failing for the screens that follow.
       set_format_failure(true);
       DisplayTextAndFloat("Temp:", 23.9f, Celsius);
       set_format_failure(false);
     }},
    {"inf", [] { DisplayTextAndFloat("Temp:", std::numeric_limits<float>::infinity(), Celsius); }},
    {"nan", [] { DisplayTextAndFloat("Diff:", std::nanf(""), Celsius); }},
    {"smallest_integer", [] { DisplayTextAndInteger("ADC:", std::numeric_limits<std::int32_t>::min(), NoUnit); }},
    {"nine_characters", [] { DisplayText("Temp:", "123456789", Celsius); }},
    {"ten_characters", [] { DisplayText("Temp:", "1234567890", Celsius); }},
    {"long_lines", [] { DisplayText("Temperature:", "123456789012", Celsius); }},
    {"cut_at_line_feed", [] { DisplayText("Line\nfeed", "21.5\xC2\xB0", Celsius); }},
};

// Running text, three lines to a screen.
const char* const kTextPages[][3] = {
    {"Temp: 23.9", "Diff: -0.4", "ADC: 2048"},   {"Start", "Unknown", "screen"},
    {"Conv Err", "Error: 3", "inf nan"},         {"The quick", "brown fox", "jumps over"},
    {"the lazy", "dog. Big", "jugs, quay"},      {"ABCDEFGHIJK", "LMNOPQRSTUV", "WXYZ 012345"},
    {"abcdefghijk", "lmnopqrstuv", "wxyz 6789"}, {"!\"#$%&'()*+", ",-./:;<=>?@", "[\\]^_`{|}~"},
    {"0O 1lI| 5S", "8B 2Z rn m", "vv w cl d"},
};

// Paints only the ink and leaves the background as it was. The character must be one of 32 ...
// 126, since the table index is not checked: 'A' is 65, so its rows start at (65 - 32) * 18 = 594.
void draw_glyph(PngCanvas& canvas, int x, int y, int scale, char ch, Rgb ink) {
  const std::uint16_t* rows = Font_11x18.data + (static_cast<unsigned char>(ch) - 32) * kGlyphHeight;
  for (int i = 0; i < kGlyphHeight; i++) {
    for (int j = 0; j < kGlyphWidth; j++) {
      // Column 0 is bit 15 and column 10 is bit 5; the five lowest bits are not looked at.
      if (((rows[i] >> (15 - j)) & 1u) != 0) {
        canvas.fill(x + j * scale, y + i * scale, scale, scale, ink);
      }
    }
  }
}

// A character the font lacks is not drawn but still takes up 11 columns, so it shows as a gap and
// the rest keeps its place.
void draw_caption(PngCanvas& canvas, int x, int y, const std::string& text) {
  for (char ch : text) {
    if (ch >= 32 && ch <= 126) {
      draw_glyph(canvas, x, y, 1, ch, kCaption);
    }
    x += kGlyphWidth;
  }
}

// The order of the tests decides where the guides overlap. The edge columns come first, so row 7
// of column 10 is an edge cell, while row 7 of column 5 gets the lower-case tint. Rows 1 ... 4 are
// what remains for the capitals' tint, and row 0 falls through to the plain cell.
Rgb cell_colour(int row, int column) {
  if (column == 0 || column == kGlyphWidth - 1) {
    return kCellEdge;
  }
  if (row >= 15) {
    return kCellDescent;
  }
  if (row >= 5 && row <= 14) {
    return kCellXRows;
  }
  if (row >= 1) {
    return kCellCapRows;
  }
  return kCell;
}

// Lays the glyphs out in a grid in which each slot holds the real-size glyph and, right below it,
// the enlarged cells. The scale must be at least 2, because a cell is drawn one pixel smaller than
// its pitch.
PngCanvas render_font(int scale) {
  const int cell_w = kGlyphWidth * scale;
  const int cell_h = kGlyphHeight * scale;
  const int gap = 2 * scale;
  // Rounds up, so that a last row that is only partly filled still counts: 95 glyphs give (95 +
  // 15) / 16 = 6 rows.
  const int rows = (static_cast<int>(kFontGlyphCount) + kGlyphsPerRow - 1) / kGlyphsPerRow;
  // The extra kGlyphHeight in the row pitch is the room for the real-size glyph. At scale 8 the
  // gap is 16, a cell is 88 x 144, and the picture becomes 16 + 16 * 104 = 1680 wide and 16 + 6 *
  // 178 = 1084 high.
  PngCanvas canvas(gap + kGlyphsPerRow * (cell_w + gap), gap + rows * (cell_h + gap + kGlyphHeight), kPaper);
  for (std::uint32_t g = 0; g < kFontGlyphCount; g++) {
    const int col = static_cast<int>(g) % kGlyphsPerRow;
    const int row = static_cast<int>(g) / kGlyphsPerRow;
    const int x0 = gap + col * (cell_w + gap);
    const int y0 = gap + row * (cell_h + gap + kGlyphHeight);
    const char ch = static_cast<char>(kFontFirstCode + g);
    // The glyph at its real size above its enlargement.
    draw_glyph(canvas, x0, y0, 1, ch, kInk);
    const int yc = y0 + kGlyphHeight;
    for (int i = 0; i < kGlyphHeight; i++) {
      for (int j = 0; j < kGlyphWidth; j++) {
        // The one pixel left free at the right and bottom lets the paper colour show through as
        // grid lines.
        canvas.fill(x0 + j * scale, yc + i * scale, scale - 1, scale - 1, cell_colour(i, j));
      }
    }
    // The ink goes over the tinted cells, so this pass has to come after them.
    const std::uint16_t* data = Font_11x18.data + g * kGlyphHeight;
    for (int i = 0; i < kGlyphHeight; i++) {
      for (int j = 0; j < kGlyphWidth; j++) {
        if (((data[i] >> (15 - j)) & 1u) != 0) {
          canvas.fill(x0 + j * scale, yc + i * scale, scale - 1, scale - 1, kInk);
        }
      }
    }
  }
  return canvas;
}

// The captured frame as the glass shows it, each pixel a square with a thin dark gap.
void draw_frame(PngCanvas& canvas, int x0, int y0, int scale) {
  // This refers to the live capture and not to a copy, so the picture shows whatever frame was
  // sent last before the call.
  const auto& frame = last_frame();
  canvas.fill(x0, y0, OLED_WIDTH * scale, OLED_HEIGHT * scale, kGlassDark);
  for (int y = 0; y < OLED_HEIGHT; y++) {
    for (int x = 0; x < OLED_WIDTH; x++) {
      // A byte holds eight pixels one below the other, the top one in the lowest bit, and each
      // band of eight rows follows the one above. With 128 columns, the pixel at x = 5, y = 19 is
      // bit 3 of byte 5 + 128 * 2 = 261.
      if (((frame[x + OLED_WIDTH * (y / 8)] >> (y % 8)) & 1u) != 0) {
        // At scale 1 a gap would leave nothing of the pixel and at scale 2 only a quarter of it,
        // so the gap starts at scale 3.
        const int size = scale > 2 ? scale - 1 : scale;
        canvas.fill(x0 + x * scale, y0 + y * scale, size, size, kGlassLit);
      }
    }
  }
}

// Several frames side by side, each under its caption, two to a row.
class Sheet {
 public:
  // Members are initialised in the order of their declaration, so canvas_ must stay declared after
  // the sizes it is built from. For 18 frames at scale 4 the slots are 528 x 294, in (18 + 1) / 2
  // = 9 rows, which makes a canvas of 1072 x 2662.
  Sheet(int count, int scale)
      : scale_(scale),
        gap_(4 * scale),
        slot_w_(OLED_WIDTH * scale + gap_),
        slot_h_(OLED_HEIGHT * scale + gap_ + kGlyphHeight + 4),
        canvas_(gap_ + 2 * slot_w_, gap_ + ((count + 1) / 2) * slot_h_, kPaper) {}

  // Takes the frame captured last, so call it after one screen has been sent and before the next.
  // Frames beyond the count given to the constructor fall outside the canvas and are clipped away.
  void add(const std::string& caption) {
    // Slots fill from left to right and then downwards: the sixth frame has next_ = 5 and lands in
    // column 1 of row 2, counted from 0.
    const int x0 = gap_ + (next_ % 2) * slot_w_;
    const int y0 = gap_ + (next_ / 2) * slot_h_;
    draw_caption(canvas_, x0, y0, caption);
    draw_frame(canvas_, x0, y0 + kGlyphHeight + 4, scale_);
    next_++;
  }
  const PngCanvas& canvas() const { return canvas_; }

 private:
  int scale_;
  int gap_;
  int slot_w_;
  int slot_h_;
  PngCanvas canvas_;
  int next_ = 0;
};

// Reports a failure and returns it instead of ending the program, so that the caller can still
// write the other pictures.
bool write(const PngCanvas& canvas, const std::filesystem::path& path) {
  std::string error;
  if (!canvas.write(path.string(), error)) {
    std::fprintf(stderr, "font_preview: %s\n", error.c_str());
    return false;
  }
  std::printf("wrote %s\n", path.string().c_str());
  return true;
}

// The glyph-text picture of the font, from the firmware's table.
std::string glyph_text() {
  std::string text =
      "The 11 x 18 font of the firmware, glyph by glyph as the glass shows it: '#' ink, '.'\n"
      "background, 11 columns from left to right, 18 rows from top to bottom.\n"
      "Written by font_preview --glyph-text.\n";
  for (std::uint32_t g = 0; g < kFontGlyphCount; g++) {
    const char ch = static_cast<char>(kFontFirstCode + g);
    // The code is added as a number and the character as itself, so 65 gives the line "glyph 65
    // 'A'". The line feed in front makes the blank line between glyphs.
    text += "\nglyph " + std::to_string(kFontFirstCode + g) + " '" + ch + "'\n";
    const std::uint16_t* rows = Font_11x18.data + g * kGlyphHeight;
    for (int i = 0; i < kGlyphHeight; i++) {
      for (int j = 0; j < kGlyphWidth; j++) {
        text += ((rows[i] >> (15 - j)) & 1u) != 0 ? '#' : '.';
      }
      text += '\n';
    }
  }
  return text;
}

// Opens in binary mode so that line feeds reach the file unchanged on every platform.
bool write_text(const std::string& text, const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.string().c_str(), "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "font_preview: cannot write %s: %s\n", path.string().c_str(), std::strerror(errno));
    return false;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // Closing flushes what is still buffered, so an error such as a full disk may show up only here.
  // It is a statement of its own so that the file is closed even after a short write.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    std::fprintf(stderr, "font_preview: cannot write %s\n", path.string().c_str());
    return false;
  }
  std::printf("wrote %s\n", path.string().c_str());
  return true;
}

constexpr const char* kUsage =
    "usage: font_preview [--scale N] OUTPUT_DIR\n"
    "       font_preview --glyph-text FILE [[--scale N] OUTPUT_DIR]\n";

// Returns the exit status for a wrong command line, so main can report and leave in one statement.
// Status 1 is kept for outputs that could not be made.
int usage(const char* problem) {
  std::fprintf(stderr, "font_preview: %s\n%s", problem, kUsage);
  return 2;
}

}  // namespace
}  // namespace font_preview

// Reads the whole command line before it writes anything, so a wrong argument leaves no files
// behind. The glyph text comes first and needs no display; the pictures follow only when a
// directory was given.
int main(int argc, char** argv) {
  using namespace font_preview;
  int scale = 4;
  bool scale_given = false;
  std::filesystem::path out;
  std::filesystem::path glyph_file;
  for (int i = 1; i < argc; i++) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf(
          "%s"
          "Writes font.png, screens.png, text.png and screen_<name>.png into OUTPUT_DIR\n"
          "(created when missing); N is the size of a display pixel, 1 ... 16 (default 4).\n"
          "--glyph-text writes every glyph to FILE as rows of '#' (ink) and '.' (background),\n"
          "each under a line \"glyph <code> '<character>'\".\n",
          kUsage);
      return 0;
    }
    if (arg == "--glyph-text") {
      // An empty name is refused because an empty path later means that the option was not given.
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        return usage("--glyph-text needs a file name");
      }
      if (!glyph_file.empty()) {
        return usage("--glyph-text given twice");
      }
      glyph_file = argv[++i];
    } else if (arg == "--scale") {
      // Remembered separately, since a given 4 could not be told from the default.
      scale_given = true;
      if (i + 1 >= argc) {
        return usage("--scale needs a number");
      }
      char* end = nullptr;
      const long value = std::strtol(argv[++i], &end, 10);
      // The first test catches text without a number, the second a tail as in "4x". A number too
      // large for long comes back as the largest long and fails the range test.
      if (end == argv[i] || *end != '\0' || value < 1 || value > 16) {
        return usage(("--scale: '" + std::string(argv[i]) + "' is not a whole number 1 ... 16").c_str());
      }
      scale = static_cast<int>(value);
    } else if (!arg.empty() && arg[0] == '-') {
      return usage(("unknown option '" + arg + "'").c_str());
    } else if (out.empty()) {
      // An empty argument ends up here and leaves the path empty, so it counts as no directory.
      out = arg;
    } else {
      return usage(("more than one output directory ('" + arg + "')").c_str());
    }
  }
  if (out.empty() && glyph_file.empty()) {
    return usage("no output directory given");
  }
  if (out.empty() && scale_given) {
    return usage("--scale without an output directory");
  }
  if (!glyph_file.empty()) {
    if (!write_text(glyph_text(), glyph_file)) {
      return 1;
    }
    if (out.empty()) {
      return 0;
    }
  }
  // The call also returns false when the directory already exists, so only the error code tells a
  // failure.
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  if (ec) {
    std::fprintf(stderr, "font_preview: cannot create %s: %s\n", out.string().c_str(), ec.message().c_str());
    return 1;
  }

  OLED_SelectDisplay(Display_1);
  OLED_Init();

  // The font sheet is drawn four steps larger than the screens: the default 4 gives 8, and the
  // smallest scale gives 5, enough for its grid lines.
  bool ok = write(render_font(scale + 4), out / "font.png");

  Sheet screens(static_cast<int>(std::size(kScreens)), scale);
  for (const Screen& screen : kScreens) {
    // Drawing has to come first: both the sheet and the single picture below copy the frame that
    // this call sends.
    screen.draw();
    screens.add(screen.name);
    PngCanvas single(OLED_WIDTH * scale, OLED_HEIGHT * scale, kGlassDark);
    draw_frame(single, 0, 0, scale);
    // The write stands to the left of &&, so it is carried out even after an earlier one failed,
    // and the failure is still remembered.
    ok = write(single, out / ("screen_" + std::string(screen.name) + ".png")) && ok;
  }
  ok = write(screens.canvas(), out / "screens.png") && ok;

  Sheet text(static_cast<int>(std::size(kTextPages)), scale);
  for (const auto& page : kTextPages) {
    OLED_Fill(Black);
    for (int line = 0; line < 3; line++) {
      // Lines start at rows 0, 22 and 44, which leaves four blank rows between glyphs 18 high and
      // ends the last line at row 61.
      OLED_SetCursor(0, static_cast<std::uint8_t>(line * 22));
      // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast): OLED_WriteString only reads the text
      OLED_WriteString(const_cast<char*>(page[line]), Font_11x18, White);
    }
    // The capture changes only when a frame is sent, so without this the sheet would get the
    // previous page again.
    OLED_UpdateScreen();
    text.add(page[0]);
  }
  ok = write(text.canvas(), out / "text.png") && ok;
  return ok ? 0 : 1;
}
