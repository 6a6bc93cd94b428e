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
// signed 32-bit count, or the allocator fails. Large blocks are offered
// large pages: the build fills its stacks and chunks from the front, page
// after page.
template <class T>
T* AllocateArray(int64_t count) {
    const int64_t bytes = count * static_cast<int64_t>(sizeof(T));
    if (count < 1 || bytes > INT32_MAX) return nullptr;
    void* block = MallocBytes(static_cast<int32_t>(bytes));
    AdviseLargePages(block, bytes);
    return static_cast<T*>(block);
}

constexpr int64_t kLargePageBytes = int64_t(1) << 21;

// A block of bytes + 2 MiB in *block, of which the bytes from the first
// 2 MiB boundary on are returned; null when the allocation fails. A small
// part at the front of a block then lies in large pages too.
inline char* AllocateFromLargePage(int64_t bytes, char** block) {
    *block = AllocateArray<char>(bytes + kLargePageBytes);
    if (!*block) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(*block);
    const uintptr_t aligned = (start + kLargePageBytes - 1) & ~uintptr_t(kLargePageBytes - 1);
    return *block + (aligned - start);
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

    // With largePages the elements start on a 2 MiB boundary (see
    // AllocateFromLargePage).
    bool Allocate(int64_t capacity, bool largePages) {
        const int64_t bytes = capacity * int64_t(sizeof(T));
        if (largePages) {
            data_ = reinterpret_cast<T*>(AllocateFromLargePage(bytes, &block_));
        } else {
            block_ = AllocateArray<char>(bytes);
            data_ = reinterpret_cast<T*>(block_);
        }
        capacity_ = data_ ? capacity : 0;
        return data_ != nullptr;
    }
    void Release() {
        FreeBlock(block_);
        block_ = nullptr;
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
    char* block_ = nullptr;
    T* data_ = nullptr;
    int64_t capacity_ = 0;
    int64_t top_ = 0;
};

// A stack of T in one block that grows (by copying) when asked for more
// room: elements are addressed by their place, never by pointers kept across
// a Reserve. In large pages (see UseLargePages) the capacity is a whole
// number of 2 MiB pages that start on a 2 MiB boundary inside a block one such
// page longer, so that a small stack that is filled throughout lies in large
// pages too (see AdviseLargePages).
template <class T>
class GrowingStack {
public:
    GrowingStack() = default;
    GrowingStack(const GrowingStack&) = delete;
    GrowingStack& operator=(const GrowingStack&) = delete;
    ~GrowingStack() { Release(); }

    // The blocks from the next Reserve on are taken in large pages.
    void UseLargePages() { largePages_ = true; }

    // Room for count more elements above the top; false when the general
    // allocator fails.
    bool Reserve(int64_t count) {
        if (count <= capacity_ - top_) return true;
        // Half as much again: the stacks can be large, and a copy is rare.
        int64_t capacity = capacity_ + capacity_ / 2;
        if (capacity < top_ + count) capacity = top_ + count;
        int64_t bytes = capacity * int64_t(sizeof(T));
        char* block;
        T* data;
        if (largePages_) {
            // Whole large pages, all usable.
            bytes = (bytes + kLargePageBytes - 1) & ~(kLargePageBytes - 1);
            capacity = bytes / int64_t(sizeof(T));
            data = reinterpret_cast<T*>(AllocateFromLargePage(bytes, &block));
        } else {
            block = AllocateArray<char>(bytes);
            data = reinterpret_cast<T*>(block);
        }
        if (!data) return false;
        if (top_ > 0) std::memcpy(data, data_, sizeof(T) * static_cast<size_t>(top_));
        FreeBlock(block_);
        block_ = block;
        data_ = data;
        capacity_ = capacity;
        return true;
    }
    void Release() {
        FreeBlock(block_);
        block_ = nullptr;
        data_ = nullptr;
        capacity_ = top_ = 0;
    }
    int64_t top() const { return top_; }
    void ResetTop(int64_t top) { top_ = top; }
    T* at(int64_t i) const { return data_ + i; }

private:
    char* block_ = nullptr;
    T* data_ = nullptr;
    int64_t capacity_ = 0;
    int64_t top_ = 0;
    bool largePages_ = false;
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

    // The chunks from the next Take on start their elements near a 2 MiB
    // boundary (see AllocateFromLargePage).
    void UseLargePages() { largePages_ = true; }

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
            const int64_t bytes = kHeaderBytes + elements * int64_t(sizeof(T));
            char* block;
            char* start;
            if (largePages_) {
                start = AllocateFromLargePage(bytes, &block);
            } else {
                block = AllocateArray<char>(bytes);
                start = block;
            }
            if (!start) return StatusOutOfMemory;
            Chunk* chunk = reinterpret_cast<Chunk*>(block);
            chunk->next = chunks_;
            chunks_ = chunk;
            current_ = reinterpret_cast<T*>(start + kHeaderBytes);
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
    bool largePages_ = false;
};

}  // namespace lumr
