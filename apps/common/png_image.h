// SPDX-License-Identifier: Apache-2.0
// 8-bit RGB images written as PNG through libpng.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumrapp {

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // row by row, 3 bytes per pixel

    RgbImage() = default;
    RgbImage(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h * 3, 0) {}
    uint8_t* at(int x, int y) { return &pixels[(static_cast<size_t>(y) * width + x) * 3]; }
    const uint8_t* at(int x, int y) const {
        return &pixels[(static_cast<size_t>(y) * width + x) * 3];
    }
};

// Writes the image; on failure returns false and sets *error.
bool WritePng(const std::string& path, const RgbImage& image, std::string* error);

}  // namespace lumrapp
