// An RGB picture in memory that can be written as a PNG file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace font_preview {

struct Rgb {
  std::uint8_t r, g, b;
};

class PngCanvas {
 public:
  PngCanvas(int width, int height, Rgb background);

  int width() const { return width_; }
  int height() const { return height_; }
  // Fills the rectangle, clipped to the canvas.
  void fill(int x, int y, int w, int h, Rgb colour);
  // Writes the file; on failure returns false and sets `error` to a readable reason.
  bool write(const std::string& path, std::string& error) const;

 private:
  int width_;
  int height_;
  std::vector<std::uint8_t> pixels_;  // rows top to bottom, 3 bytes per pixel
};

}  // namespace font_preview
