/*
 * Encodes an RGB image as a PNG through libpng, row by row from the caller's buffer. The picture
 * gets its final name only after the encoding, the flush and the close have all succeeded. A
 * failure once the temporary file exists frees and closes whatever is still open, deletes that
 * file and reports through fail.
 */
#include "platform/png.h"

#include <png.h>

#include <cstdio>
#include <memory>

namespace pc {

bool write_png(const Image& image, const std::string& path, std::string* error) {
  auto fail = [&](const std::string& message) {
    if (error) *error = message;
    return false;
  };
  // Rows are read straight from rgb below, so its size must match exactly: 720x400 needs 864000
  // bytes.
  if (image.width <= 0 || image.height <= 0 ||
      image.rgb.size() != static_cast<std::size_t>(image.width) * image.height * 3) {
    return fail("image has no pixels or the wrong number of them");
  }
  // Written to a file beside the target and renamed over it: a failed write leaves no torn PNG.
  const std::string temp = path + ".part";
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(temp.c_str(), "wb"), &std::fclose);
  if (!file) return fail("cannot create " + temp);

  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    file.reset();
    std::remove(temp.c_str());
    return fail("out of memory for the PNG writer");
  }
  // With no error handlers given, libpng reports a failure in the writing calls below by jumping
  // back here, so this must come before them.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    file.reset();
    std::remove(temp.c_str());
    return fail("cannot write " + path);
  }
  png_init_io(png, file.get());
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < image.height; ++y) {
    png_write_row(png, &image.rgb[static_cast<std::size_t>(y) * image.width * 3]);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  if (std::fflush(file.get()) != 0 || std::ferror(file.get())) {
    file.reset();
    std::remove(temp.c_str());
    return fail("cannot write " + path);
  }
  // Closing can report a write error too; release() keeps the unique_ptr from closing the file a
  // second time.
  if (std::fclose(file.release()) != 0) {
    std::remove(temp.c_str());
    return fail("cannot write " + path);
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return fail("cannot replace " + path);
  }
  return true;
}

}  // namespace pc
