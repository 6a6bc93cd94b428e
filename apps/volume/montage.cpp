// SPDX-License-Identifier: Apache-2.0
#include "montage.h"

#include <algorithm>
#include <cmath>

#include "png_image.h"

namespace lumrapp {

bool WriteMontage(const std::string& path, const Volume& before, const Volume& after, int count,
                  std::string* error) {
    const int cell = 160, gap = 4;
    // The grey window comes from the first volume only, so both rows share one scale; values of
    // after outside it clamp to black or white.
    double lo = before.value(0, 0, 0), hi = lo;
    for (int z = 0; z < before.depth(); ++z)
        for (int y = 0; y < before.height(); ++y)
            for (int x = 0; x < before.width(); ++x) {
                double v = before.value(x, y, z);
                lo = std::min(lo, v), hi = std::max(hi, v);
            }
    // A constant volume gets a window one unit wide, which avoids dividing by zero.
    if (hi <= lo) hi = lo + 1;
    // With count 6 the image is 6 * 164 + 4 = 988 by 2 * 164 + 4 = 332 pixels.
    RgbImage image(count * (cell + gap) + gap, 2 * (cell + gap) + gap);
    const Volume* rows[2] = {&before, &after};
    for (int r = 0; r < 2; ++r) {
        const Volume& v = *rows[r];
        // Slices fill a cell keeping their aspect ratio.
        double fit = static_cast<double>(cell) / std::max(v.width(), v.height());
        for (int s = 0; s < count; ++s) {
            // Slices from a fifth to four fifths of the depth, where the
            // object usually is.
            double at = count > 1 ? 0.2 + 0.6 * s / (count - 1) : 0.5;
            int z = std::min(v.depth() - 1, static_cast<int>(at * v.depth()));
            int ox = gap + s * (cell + gap), oy = gap + r * (cell + gap);
            for (int py = 0; py < cell; ++py)
                for (int px = 0; px < cell; ++px) {
                    // Nearest-voxel sampling: for a 96-wide slice fit is 160/96, so pixel 80 reads
                    // voxel 48. Pixels past the slice's edge are left as they were.
                    int x = static_cast<int>(px / fit), y = static_cast<int>(py / fit);
                    if (x >= v.width() || y >= v.height()) continue;
                    double g = std::clamp((v.value(x, y, z) - lo) / (hi - lo), 0.0, 1.0);
                    uint8_t* p = image.at(ox + px, oy + py);
                    p[0] = p[1] = p[2] = static_cast<uint8_t>(std::lround(255 * g));
                }
        }
    }
    return WritePng(path, image, error);
}

}  // namespace lumrapp
