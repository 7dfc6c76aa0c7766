/*
 * Keeps a picture as one block of RGB bytes, paints clipped rectangles into it and hands the block
 * to libpng as a PNG file.
 */
#include "png_canvas.h"

#include <png.h>

#include <algorithm>

namespace font_preview {

PngCanvas::PngCanvas(int width, int height, Rgb background)
    : width_(width), height_(height), pixels_(static_cast<std::size_t>(width) * height * 3) {
  fill(0, 0, width, height, background);
}

void PngCanvas::fill(int x, int y, int w, int h, Rgb colour) {
  // The clipping is in the loop bounds, so a rectangle wholly outside or of no size paints
  // nothing.
  for (int yy = std::max(y, 0); yy < std::min(y + h, height_); yy++) {
    for (int xx = std::max(x, 0); xx < std::min(x + w, width_); xx++) {
      // In a canvas 10 wide, the pixel x = 2, y = 1 starts at byte (10 + 2) * 3 = 36.
      std::uint8_t* p = &pixels_[(static_cast<std::size_t>(yy) * width_ + xx) * 3];
      p[0] = colour.r;
      p[1] = colour.g;
      p[2] = colour.b;
    }
  }
}

bool PngCanvas::write(const std::string& path, std::string& error) const {
  // libpng's simplified API: no setjmp, so no C++ object can be clobbered by a longjmp.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width_);
  image.height = static_cast<png_uint_32>(height_);
  image.format = PNG_FORMAT_RGB;
  // The stride is exactly three bytes per pixel, as the rows have no padding.
  if (png_image_write_to_file(&image, path.c_str(), 0, pixels_.data(), width_ * 3, nullptr) == 0) {
    error = "cannot write " + path + ": " + image.message;
    png_image_free(&image);
    return false;
  }
  return true;
}

}  // namespace font_preview
