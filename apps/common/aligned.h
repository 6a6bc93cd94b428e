// SPDX-License-Identifier: Apache-2.0
// 64-byte aligned arrays for the library's four-wide paths.
#pragma once

#include <cstdlib>
#include <memory>
#include <new>

namespace lumrapp {

// Frees memory that came from std::aligned_alloc, using std::free as its matching release, so the
// unique_ptr in AlignedArray can own the block.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

template <class T>
class AlignedArray {
public:
    AlignedArray() = default;
    explicit AlignedArray(size_t count) { resize(count); }
    void resize(size_t count) {
        // aligned_alloc takes a size that is a multiple of the alignment, so the byte count is
        // rounded up: 10 floats are 40 bytes and become 64. A count of zero asks for one 64-byte
        // block instead.
        size_t bytes = ((count * sizeof(T) + 63) / 64) * 64;
        void* p = std::aligned_alloc(64, bytes ? bytes : 64);
        if (!p) throw std::bad_alloc();
        // reset frees the previous block, so resizing discards the old contents rather than
        // keeping them.
        data_.reset(static_cast<T*>(p));
        size_ = count;
    }
    T* data() { return data_.get(); }
    const T* data() const { return data_.get(); }
    T& operator[](size_t i) { return data_.get()[i]; }
    const T& operator[](size_t i) const { return data_.get()[i]; }
    size_t size() const { return size_; }
    void fill(const T& value) {
        for (size_t i = 0; i < size_; ++i) data_.get()[i] = value;
    }

private:
    std::unique_ptr<T, FreeDeleter> data_;
    size_t size_ = 0;
};

}  // namespace lumrapp
