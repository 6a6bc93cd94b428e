// SPDX-License-Identifier: Apache-2.0
#include "png_image.h"

#include <png.h>

#include <cstdio>
#include <memory>

#include "output_path.h"

namespace lumrapp {

bool WritePng(const std::string& path, const RgbImage& image, std::string* error) {
    if (!CheckOutputPath(path, error)) return false;
    // fclose runs when this handle leaves scope, so the file is closed on every return, including
    // the ones after the libpng structs are destroyed.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!file) {
        *error = "cannot open " + path + " for writing";
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        *error = "libpng could not start";
        return false;
    }
    // libpng reports errors by jumping back here, with setjmp returning non-zero. The structs are
    // destroyed and a message is returned instead of continuing.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        *error = "libpng failed while writing " + path;
        return false;
    }
    png_init_io(png, file.get());
    // Bit depth 8 with RGB colour matches RgbImage's three bytes per pixel, so each row is width ×
    // 3 bytes taken straight from pixels.
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y)
        png_write_row(png, const_cast<png_bytep>(image.at(0, y)));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace lumrapp
