// SPDX-License-Identifier: Apache-2.0
// Working memory of the surface-area kd-tree build: a byte budget set by the
// caller's limit, stacks carved from one block (the arenas) and pools of
// 16 MiB chunks.
//
// The budget counts the documented 32-bit sizes of the build's records, so a
// limit leads to the same tree (or the same failure) on every target, while
// the blocks themselves hold native records (wider pointers on x86-64).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "frame/alloc.h"
#include "lumr.h"

namespace lumr {

constexpr int64_t kChunkBytes = int64_t(1) << 24;
// A chunk is charged with its 20-byte header.
constexpr int64_t kChunkCharge = kChunkBytes + 20;

// 64-bit, so that fixed charges larger than the limit make it negative
// instead of wrapping round to a large value.
class Budget {
public:
    explicit Budget(int64_t bytes) : remaining_(bytes) {}
    void ChargeFixed(int64_t bytes) { remaining_ -= bytes; }
    bool Charge(int64_t bytes) {
        if (remaining_ < bytes) return false;
        remaining_ -= bytes;
        return true;
    }

private:
    int64_t remaining_;
};

// One block from the general allocator, of count native elements; null when
// the count is not positive, its byte size does not fit the allocator's
// signed 32-bit count, or the allocator fails.
template <class T>
T* AllocateArray(int64_t count) {
    const int64_t bytes = count * static_cast<int64_t>(sizeof(T));
    if (count < 1 || bytes > INT32_MAX) return nullptr;
    return static_cast<T*>(MallocBytes(static_cast<int32_t>(bytes)));
}

// A stack of T in one block. Space is taken back by resetting the top to an
// earlier value.
template <class T>
class Arena {
public:
    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena() { Release(); }

    bool Allocate(int64_t capacity) {
        data_ = AllocateArray<T>(capacity);
        capacity_ = data_ ? capacity : 0;
        return data_ != nullptr;
    }
    void Release() {
        FreeBlock(data_);
        data_ = nullptr;
        capacity_ = top_ = 0;
    }
    // count more elements at the top, or null when they do not fit.
    T* Push(int64_t count) {
        if (count > capacity_ - top_) return nullptr;
        T* p = data_ + top_;
        top_ += count;
        return p;
    }
    int64_t top() const { return top_; }
    void ResetTop(int64_t top) { top_ = top; }
    T* at(int64_t i) const { return data_ + i; }

private:
    T* data_ = nullptr;
    int64_t capacity_ = 0;
    int64_t top_ = 0;
};

// A stack of T in one block that grows (by copying) when asked for more
// room: elements are addressed by their place, never by pointers kept across
// a Reserve.
template <class T>
class GrowingStack {
public:
    GrowingStack() = default;
    GrowingStack(const GrowingStack&) = delete;
    GrowingStack& operator=(const GrowingStack&) = delete;
    ~GrowingStack() { Release(); }

    // Room for count more elements above the top; false when the general
    // allocator fails.
    bool Reserve(int64_t count) {
        if (count <= capacity_ - top_) return true;
        // Half as much again: the stacks can be large, and a copy is rare.
        int64_t capacity = capacity_ + capacity_ / 2;
        if (capacity < top_ + count) capacity = top_ + count;
        T* data = AllocateArray<T>(capacity);
        if (!data) return false;
        if (top_ > 0) std::memcpy(data, data_, sizeof(T) * static_cast<size_t>(top_));
        FreeBlock(data_);
        data_ = data;
        capacity_ = capacity;
        return true;
    }
    void Release() {
        FreeBlock(data_);
        data_ = nullptr;
        capacity_ = top_ = 0;
    }
    int64_t top() const { return top_; }
    void ResetTop(int64_t top) { top_ = top; }
    T* at(int64_t i) const { return data_ + i; }

private:
    T* data_ = nullptr;
    int64_t capacity_ = 0;
    int64_t top_ = 0;
};

// Runs of T taken from 16 MiB chunks; a chunk holds 2^24 / kDocumentedSize
// elements. A run longer than a chunk gets a chunk of its own, charged at its
// documented size plus the header. Nothing is returned to the pool before
// Release.
template <class T, int kDocumentedSize>
class ChunkPool {
public:
    static constexpr int64_t kPerChunk = kChunkBytes / kDocumentedSize;

    ChunkPool() = default;
    ChunkPool(const ChunkPool&) = delete;
    ChunkPool& operator=(const ChunkPool&) = delete;
    ~ChunkPool() { Release(); }

    // A run of count (>= 1) elements in *out; StatusAllocFailed when the
    // budget cannot pay for a new chunk, StatusOutOfMemory when the general
    // allocator fails.
    Status Take(int64_t count, Budget& budget, T** out) {
        if (count > capacity_ - used_) {
            const int64_t elements = count > kPerChunk ? count : kPerChunk;
            const int64_t charge = count > kPerChunk
                                       ? count * kDocumentedSize + (kChunkCharge - kChunkBytes)
                                       : kChunkCharge;
            if (!budget.Charge(charge)) return StatusAllocFailed;
            Chunk* chunk = static_cast<Chunk*>(static_cast<void*>(
                AllocateArray<char>(kHeaderBytes + elements * int64_t(sizeof(T)))));
            if (!chunk) return StatusOutOfMemory;
            chunk->next = chunks_;
            chunks_ = chunk;
            current_ = reinterpret_cast<T*>(reinterpret_cast<char*>(chunk) + kHeaderBytes);
            capacity_ = elements;
            used_ = 0;
        }
        *out = current_ + used_;
        used_ += count;
        return StatusOk;
    }
    void Release() {
        while (chunks_) {
            Chunk* next = chunks_->next;
            FreeBlock(chunks_);
            chunks_ = next;
        }
        current_ = nullptr;
        capacity_ = used_ = 0;
    }

private:
    struct Chunk {
        Chunk* next;
    };
    static constexpr int64_t kHeaderBytes = 16;
    static_assert(sizeof(Chunk) <= kHeaderBytes, "chunk header");

    Chunk* chunks_ = nullptr;
    T* current_ = nullptr;
    int64_t capacity_ = 0;
    int64_t used_ = 0;
};

}  // namespace lumr
