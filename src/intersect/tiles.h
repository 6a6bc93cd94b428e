// SPDX-License-Identifier: Apache-2.0
// The 4 x 4 tiles of a ray packet and their rows of four rays grouped by
// sign class, as the packet paths walk them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "intersect/packet_walk.h"
#include "simd/simd.h"

namespace lumr {

// Row-major 4 x 4 tiles of a width x height packet (both multiples of 4):
// visit(rowStart) gets the element index of the first ray of each tile row.
template <class Visit>
void ForEachTile(int32_t width, int32_t height, Visit&& visit) {
    const size_t w = static_cast<size_t>(width);
    for (size_t tileRow = 0; tileRow < static_cast<size_t>(height); tileRow += 4) {
        for (size_t tileColumn = 0; tileColumn < w; tileColumn += 4) {
            const size_t rowStart[4] = {tileRow * w + tileColumn, (tileRow + 1) * w + tileColumn,
                                        (tileRow + 2) * w + tileColumn,
                                        (tileRow + 3) * w + tileColumn};
            visit(rowStart);
        }
    }
}

// Blocks of kColumns x kRows 4 x 4 tiles of a width x height packet (both
// multiples of 4), row-major; blocks at the right and bottom edges hold the
// tiles there are. visit(rowStart, tiles) gets, tile after tile, the element
// index of the first ray of each row of the block's tiles (four per tile).
template <int kColumns, int kRows, class Visit>
void ForEachTileBlock(int32_t width, int32_t height, Visit&& visit) {
    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    constexpr size_t kWide = 4 * kColumns, kHigh = 4 * kRows;
    for (size_t blockRow = 0; blockRow < h; blockRow += kHigh) {
        for (size_t blockColumn = 0; blockColumn < w; blockColumn += kWide) {
            size_t rowStart[4 * kColumns * kRows];
            int tiles = 0;
            for (size_t y = blockRow; y < h && y < blockRow + kHigh; y += 4)
                for (size_t x = blockColumn; x < w && x < blockColumn + kWide; x += 4, ++tiles)
                    for (size_t r = 0; r < 4; ++r) rowStart[4 * tiles + r] = (y + r) * w + x;
            visit(rowStart, tiles);
        }
    }
}

// A tile whose sixteen distance limits are all zero or negative has no work.
inline bool TileHasNoLimit(const float* distance, const size_t* rowStart) {
    vbool4 positive = !(vfloat4::load(distance + rowStart[0]) <= vfloat4::zero());
    for (int r = 1; r < 4; ++r)
        positive = positive | !(vfloat4::load(distance + rowStart[r]) <= vfloat4::zero());
    return none(positive);
}

// Sign class of each ray of the rows at rowStart[0..rowCount - 1].
inline void RowSignClasses(const float* const dir[3], const size_t* rowStart, int rowCount,
                           vint4* cls) {
    for (int r = 0; r < rowCount; ++r)
        cls[r] = SignClass(vfloat4::load(dir[0] + rowStart[r]), vfloat4::load(dir[1] + rowStart[r]),
                           vfloat4::load(dir[2] + rowStart[r]));
}

// For each sign class present in cls[0..rowCount - 1], in increasing order,
// the rows holding rays of it go as walk(at, count, signClass, laneMask):
// at[0..count - 1] the first elements of those rows (from rowStart),
// laneMask one vbool4 per row with the lanes of other classes off. Rows
// whose four rays share a class, the usual case, are classed by one compare
// and need no search when all rows share it.
template <int kMaxRows, class Walk>
void ForEachClassGroup(const vint4* cls, const size_t* rowStart, int rowCount, Walk&& walk) {
    unsigned present = 0;
    bool rowsUniform = true;
    for (int r = 0; r < rowCount; ++r) {
        const int first = cls[r][0];
        if (all(cls[r] == vint4(first))) {
            present |= 1u << first;
            continue;
        }
        rowsUniform = false;
        for (int lane = 0; lane < 4; ++lane) present |= 1u << cls[r][lane];
    }
    if (present == 0) return;
    vbool4 masks[kMaxRows];
    if (rowsUniform && (present & (present - 1)) == 0) {
        for (int r = 0; r < rowCount; ++r) masks[r] = vint4(0) == vint4(0);
        walk(rowStart, rowCount, __builtin_ctz(present), masks);
        return;
    }
    for (unsigned left = present; left != 0; left &= left - 1) {
        const int c = __builtin_ctz(left);
        size_t at[kMaxRows];
        int count = 0;
        for (int r = 0; r < rowCount; ++r) {
            masks[count] = cls[r] == vint4(c);
            if (any(masks[count])) at[count++] = rowStart[r];
        }
        walk(at, count, c, masks);
    }
}

// Rows of four rays by sign class, for kernels that walk several rows side
// by side as separate four-ray packets (ForEachClassGroup over the rows at
// rowStart[0..rowCount - 1], rowCount at most kMaxRows).
template <int kMaxRows, class Walk>
void ForEachRowGroup(const float* const dir[3], const size_t* rowStart, int rowCount, Walk&& walk) {
    vint4 cls[kMaxRows];
    RowSignClasses(dir, rowStart, rowCount, cls);
    ForEachClassGroup<kMaxRows>(cls, rowStart, rowCount, walk);
}

// The packets of one 4 x 4 tile whose rows start at rowStart[0..3]: when
// all sixteen rays share one sign class, tile(signClass) (the tile as
// packets of several rows); else the rows grouped by class as
// rows(at, count, signClass, laneMask) (ForEachClassGroup).
template <class Tile, class Rows>
void ForEachTileGroup(const float* const dir[3], const size_t* rowStart, Tile&& tile, Rows&& rows) {
    vint4 cls[4];
    RowSignClasses(dir, rowStart, 4, cls);
    const vint4 first(cls[0][0]);
    bool uniform = true;
    for (int r = 0; r < 4; ++r) uniform = uniform && all(cls[r] == first);
    if (uniform) {
        tile(cls[0][0]);
        return;
    }
    ForEachClassGroup<4>(cls, rowStart, 4, rows);
}

// `count` quads at at[0..count - 1] (count at most G * V::kWidth / 4) as G
// rows of V, padded with masked-off copies of the first quad, which neither
// walk nor store.
template <int G, class V>
struct PaddedQuads {
    static constexpr int kQuads = G * V::kWidth / 4;
    size_t rows[kQuads];
    typename V::Bool mask[G];
    PaddedQuads(const size_t* at, int count, const vbool4* laneMask) {
        vbool4 quadMask[kQuads];
        for (int q = 0; q < kQuads; ++q) {
            rows[q] = at[q < count ? q : 0];
            quadMask[q] = q < count ? laneMask[q] : !(vint4(0) == vint4(0));
        }
        for (int g = 0; g < G; ++g) mask[g] = V::Bool::fromQuads(quadMask + g * V::kWidth / 4);
    }
};

}  // namespace lumr
