/*
 * Turns one state of the display's glass into text or into a PNG. The text path reads the pixels
 * directly, two rows at a time. Both PNG functions first have `draw` fill a `Picture` with RGB
 * bytes, then describe it to libpng through `image_of`, and differ only in where the encoded bytes
 * go. A scale out of range is refused before libpng is called, and failures come back through
 * `error`.
 */
#include "outputs/glass_picture.h"

#include <png.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace thermosim {

namespace {

using Glass = sim::Ssd1306::Glass;

struct Rgb {
  std::uint8_t r, g, b;
};

constexpr Rgb kPanel{6, 10, 22};    // the dark glass of an OLED module
constexpr Rgb kLit{190, 245, 255};  // a lit pixel at full contrast
constexpr double kDimmest = 0.35;   // brightness at contrast 0: the panel still glows

// Linear blend from `from` (t = 0) to `to` (t = 1), rounded to nearest; t must stay within 0 to 1
// for the result to fit a byte.
std::uint8_t mix(std::uint8_t from, std::uint8_t to, double t) {
  return static_cast<std::uint8_t>(std::lround(from + (to - from) * t));
}

}  // namespace

std::string glass_as_text(const Glass& glass, bool border) {
  static constexpr const char* kCells[4] = {" ", "\u2580", "\u2584", "\u2588"};  // none, top, bottom, both
  std::string horizontal;
  for (int x = 0; x < Glass::kWidth; ++x) horizontal += "\u2500";
  std::string out;
  if (border) out += "\u250C" + horizontal + "\u2510\n";
  for (int y = 0; y < Glass::kHeight; y += 2) {
    if (border) out += "\u2502";
    for (int x = 0; x < Glass::kWidth; ++x) {
      // Bit 0 is the upper row, bit 1 the lower, matching the order of kCells: only the lower lit
      // gives 2. Reading y + 1 relies on an even kHeight.
      const int cell = (glass.lit(x, y) ? 1 : 0) | (glass.lit(x, y + 1) ? 2 : 0);
      out += kCells[cell];
    }
    if (border) out += "\u2502";
    out += '\n';
  }
  if (border) out += "\u2514" + horizontal + "\u2518\n";
  return out;
}

namespace {

struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
};

// On a refused scale `picture` is left untouched.
bool draw(const Glass& glass, int scale, Picture& picture, std::string& error) {
  if (scale < 1 || scale > 32) {
    error = "the PNG scale must be 1 to 32";
    return false;
  }
  const int margin = 2 * scale;
  const int width = Glass::kWidth * scale + 2 * margin;
  const int height = Glass::kHeight * scale + 2 * margin;
  // Contrast 0 gives t = 0.35, so red is 6 + 184 * 0.35, rounded to 70; contrast 255 gives t = 1
  // and the full 190.
  const double t = kDimmest + (1.0 - kDimmest) * glass.brightness / 255.0;
  const Rgb lit{mix(kPanel.r, kLit.r, t), mix(kPanel.g, kLit.g, t), mix(kPanel.b, kLit.b, t)};
  const int seam = scale >= 3 ? 1 : 0;

  std::vector<std::uint8_t>& pixels = picture.rgb;
  pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3, 0);
  for (int py = 0; py < height; ++py) {
    for (int px = 0; px < width; ++px) {
      Rgb c = kPanel;
      const int gx = px - margin, gy = py - margin;
      // The bounds come before the remainders and `lit`, so margin pixels never reach it. At scale
      // 4, gx 0 to 2 show column 0 and gx 3 is its seam.
      if (glass.powered && gx >= 0 && gy >= 0 && gx < Glass::kWidth * scale && gy < Glass::kHeight * scale &&
          gx % scale < scale - seam && gy % scale < scale - seam && glass.lit(gx / scale, gy / scale)) {
        c = lit;
      }
      const std::size_t i =
          (static_cast<std::size_t>(py) * static_cast<std::size_t>(width) + static_cast<std::size_t>(px)) * 3;
      pixels[i] = c.r;
      pixels[i + 1] = c.g;
      pixels[i + 2] = c.b;
    }
  }
  picture.width = width;
  picture.height = height;
  return true;
}

png_image image_of(const Picture& picture) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(picture.width);
  image.height = static_cast<png_uint_32>(picture.height);
  image.format = PNG_FORMAT_RGB;
  return image;
}

}  // namespace

bool write_glass_png(const Glass& glass, const std::string& path, int scale, std::string& error) {
  Picture picture;
  if (!draw(glass, scale, picture, error)) return false;
  png_image image = image_of(picture);
  // The row stride of width * 3 matches the unpadded rows that `draw` lays out, top row first.
  if (png_image_write_to_file(&image, path.c_str(), 0, picture.rgb.data(), picture.width * 3, nullptr) == 0) {
    error = image.message[0] != '\0' ? image.message : "cannot write the file";
    png_image_free(&image);
    return false;
  }
  return true;
}

std::vector<std::uint8_t> glass_png(const Glass& glass, int scale, std::string& error) {
  Picture picture;
  if (!draw(glass, scale, picture, error)) return {};
  png_image image = image_of(picture);
  png_alloc_size_t size = 0;
  // The first call measures, the second writes.
  if (png_image_write_to_memory(&image, nullptr, &size, 0, picture.rgb.data(), picture.width * 3, nullptr) == 0) {
    error = image.message[0] != '\0' ? image.message : "cannot encode the picture";
    png_image_free(&image);
    return {};
  }
  std::vector<std::uint8_t> bytes(size);
  if (png_image_write_to_memory(&image, bytes.data(), &size, 0, picture.rgb.data(), picture.width * 3, nullptr) == 0) {
    error = image.message[0] != '\0' ? image.message : "cannot encode the picture";
    png_image_free(&image);
    return {};
  }
  // `size` now holds the count written, so any surplus is cut off.
  bytes.resize(size);
  return bytes;
}

}  // namespace thermosim
