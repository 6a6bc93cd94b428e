// SPDX-License-Identifier: Apache-2.0
#include "tree_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lumcore.h"
#include "lumr.hpp"

namespace lumrapp {
namespace {

// Opens every entry header and every key hash, so a file of another kind fails the first check in
// LoadEntry.
constexpr char kMagic[8] = {'L', 'U', 'M', 'R', 'K', 'D', 'T', 'C'};
constexpr uint32_t kFormatVersion = 1;

// Two 64-bit multiply-xor hashes with different seeds over the same words:
// a 128-bit key, so that distinct meshes do not meet by accident.
class Hash128 {
public:
    // Whole 8-byte words go in first. The remaining 0 to 7 bytes form one last word whose low byte
    // is their count, so "ab" ends as 2 | 'a' << 8 | 'b' << 16. That last word is fed even when no
    // bytes remain.
    void Bytes(const void* data, size_t n) {
        const unsigned char* p = static_cast<const unsigned char*>(data);
        for (; n >= 8; p += 8, n -= 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            Word(w);
        }
        uint64_t tail = n;  // the length of the tail keeps "ab" and "ab\0" apart
        for (size_t i = 0; i < n; ++i) tail |= uint64_t(p[i]) << (8 * (i + 1));
        Word(tail);
    }
    void Word(uint64_t w) {
        a_ = Mix((a_ ^ w) * 0x9E3779B97F4A7C15u);
        b_ = Mix((b_ + w) * 0xC2B2AE3D27D4EB4Fu);
    }
    uint64_t low() const { return Mix(a_ ^ (b_ >> 7)); }
    uint64_t high() const { return Mix(b_ ^ (a_ << 9)); }

private:
    static uint64_t Mix(uint64_t x) {
        x ^= x >> 31;
        x *= 0xBF58476D1CE4E5B9u;
        return x ^ (x >> 29);
    }
    uint64_t a_ = 0x243F6A8885A308D3u;
    uint64_t b_ = 0x13198A2E03707344u;
};

struct Key {
    uint64_t low, high;
};

// Hashes everything that shapes the built tree or its stored form: the magic and format, the
// library's version text, both counts packed into one word (3 vertices and 1 triangle give
// 0x0000000300000001), the vertex bytes, the triangle corners and the build parameters.
Key MeshKey(const Point3D* vertex, int32_t vertexCount, const int32_t* triangleVertex,
            int32_t triangleCount, const KDTreeBuildParams& params) {
    Hash128 h;
    h.Bytes(kMagic, sizeof kMagic);
    h.Word(kFormatVersion);
    const LibVersion* version = lumrGetLibVersion();
    h.Bytes(version->versionText, std::strlen(version->versionText));
    h.Word(uint64_t(uint32_t(vertexCount)) << 32 | uint32_t(triangleCount));
    h.Bytes(vertex, sizeof(Point3D) * static_cast<size_t>(vertexCount));
    // The corners only: the fourth word of a triangle is not read.
    std::vector<int32_t> corners(3 * static_cast<size_t>(triangleCount));
    // Triangles are read with a stride of four ints, so the input must hold 4 * triangleCount of
    // them; only the first three of each are copied.
    for (size_t t = 0; t < static_cast<size_t>(triangleCount); ++t)
        std::memcpy(&corners[3 * t], triangleVertex + 4 * t, 3 * sizeof(int32_t));
    h.Bytes(corners.data(), corners.size() * sizeof(int32_t));
    uint32_t factor;
    // The parameter's four stored bytes are hashed as they are, so the key follows its exact
    // stored value rather than a converted one.
    std::memcpy(&factor, &params.subdivisionFactor, sizeof factor);
    h.Word(params.buildMode);
    h.Word(params.maxDepth);
    h.Word(factor);
    h.Word(params.memoryLimitMiB);
    // The flag keeps a missing box apart from a present one in the hashed word stream.
    h.Word(params.clipBox != nullptr);
    if (params.clipBox) h.Bytes(params.clipBox, sizeof(BoundBox));
    return {h.low(), h.high()};
}

// Detects damaged tree bytes, while the key in the header tells which mesh they belong to.
uint64_t Checksum(const void* data, size_t n) {
    Hash128 h;
    h.Bytes(data, n);
    return h.low();
}

// The fixed-size start of an entry; the tree bytes follow.
struct Header {
    char magic[8];
    uint32_t formatVersion;
    int32_t treeSize;
    uint64_t keyLow, keyHigh;
    uint64_t treeChecksum;
};
// Header is written and read as raw bytes, so it must have no padding: 8 + 4 + 4 + 3 * 8 = 40.
static_assert(sizeof(Header) == 40, "entry header without padding");

// Thirty-two hex digits, high half first, then ".kdt": 36 characters plus the terminator fit the
// 40-byte buffer.
std::string EntryName(const Key& key) {
    char name[40];
    std::snprintf(name, sizeof name, "%016llx%016llx.kdt",
                  static_cast<unsigned long long>(key.high),
                  static_cast<unsigned long long>(key.low));
    return name;
}

// The tree of a valid entry for key at path, in a block from lumMalloc, or
// null.
KDTreeNode* LoadEntry(const std::string& path, const Key& key, int32_t triangleCount,
                      int32_t* size) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return nullptr;
    Header h;
    void* tree = nullptr;
    // The header is accepted only with matching magic, format and full key, and a size of at least
    // 16 that is a multiple of 4; a negative size is rejected before any allocation.
    bool ok = std::fread(&h, sizeof h, 1, f) == 1 && std::memcmp(h.magic, kMagic, 8) == 0 &&
              h.formatVersion == kFormatVersion && h.keyLow == key.low && h.keyHigh == key.high &&
              h.treeSize >= 16 && h.treeSize % 4 == 0;
    if (ok) {
        tree = lumMalloc(h.treeSize);
        ok = tree && std::fread(tree, 1, static_cast<size_t>(h.treeSize), f) ==
                         static_cast<size_t>(h.treeSize);
        // Nothing may follow the tree.
        ok = ok && std::fgetc(f) == EOF;
        // The checksum comes first, then the library's structural check against triangleCount,
        // whose empty answer is the only one accepted.
        ok = ok && Checksum(tree, static_cast<size_t>(h.treeSize)) == h.treeChecksum;
        ok = ok &&
             lumr::checkTreeBuffer(tree, static_cast<size_t>(h.treeSize), triangleCount).empty();
    }
    std::fclose(f);
    // On any failure the entry counts as absent and the caller rebuilds; *size is written only on
    // success.
    if (!ok) {
        lumFree(tree);
        return nullptr;
    }
    *size = h.treeSize;
    return static_cast<KDTreeNode*>(tree);
}

bool MakeDirectories(const std::string& dir) {
    // Makes each prefix that ends before a '/', then the whole path: "/a/b" makes "/a", then
    // "/a/b". Starting at 1 skips the empty prefix before a leading '/'.
    for (size_t i = 1; i <= dir.size(); ++i) {
        if (i < dir.size() && dir[i] != '/') continue;
        const std::string part = dir.substr(0, i);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    // EEXIST is also returned for an existing plain file, so the final stat confirms that dir is a
    // directory.
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Writes the entry to a temporary file in dir and renames it into place,
// so that readers see the whole entry or none.
bool StoreEntry(const std::string& dir, const std::string& path, const Key& key,
                const KDTreeNode* tree, int32_t size, std::string* error) {
    if (!MakeDirectories(dir)) {
        *error = "cannot create the cache directory " + dir;
        return false;
    }
    // The temporary file lives in the cache directory itself, so the rename stays within one file
    // system; mkstemp replaces the X's in temp in place.
    std::string temp = dir + "/.entry-XXXXXX";
    const int fd = mkstemp(&temp[0]);
    if (fd < 0) {
        *error = "cannot write in the cache directory " + dir;
        return false;
    }
    Header h;
    std::memcpy(h.magic, kMagic, 8);
    h.formatVersion = kFormatVersion;
    h.treeSize = size;
    h.keyLow = key.low;
    h.keyHigh = key.high;
    h.treeChecksum = Checksum(tree, static_cast<size_t>(size));
    // write may take fewer bytes than asked, so the loop resumes where it stopped.
    auto writeAll = [fd](const void* data, size_t n) {
        const char* p = static_cast<const char*>(data);
        while (n > 0) {
            const ssize_t w = write(fd, p, n);
            if (w <= 0) return false;
            p += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    };
    bool ok = writeAll(&h, sizeof h) && writeAll(tree, static_cast<size_t>(size));
    // close is called before ok is tested, so the descriptor is closed even after a failed write,
    // and a failing close also fails the store.
    ok = close(fd) == 0 && ok;
    ok = ok && std::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        std::remove(temp.c_str());
        *error = "cannot write the cache entry " + path;
    }
    return ok;
}

}  // namespace

std::string DefaultTreeCacheDir() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    // Relative values of either variable are ignored; an empty result turns the cache off in
    // ObtainTree.
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/lumr";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.cache/lumr";
    return "";
}

std::string TreeCachePath(const Point3D* vertex, int32_t vertexCount, const int32_t* triangleVertex,
                          int32_t triangleCount, const KDTreeBuildParams& params,
                          const std::string& cacheDir) {
    return cacheDir + "/" +
           EntryName(MeshKey(vertex, vertexCount, triangleVertex, triangleCount, params));
}

TreeResult ObtainTree(const Point3D* vertex, int32_t vertexCount, const int32_t* triangleVertex,
                      int32_t triangleCount, const KDTreeBuildParams& params,
                      const std::string& cacheDir) {
    TreeResult r;
    Key key{};
    std::string path;
    if (!cacheDir.empty()) {
        key = MeshKey(vertex, vertexCount, triangleVertex, triangleCount, params);
        path = cacheDir + "/" + EntryName(key);
        r.tree = LoadEntry(path, key, triangleCount, &r.size);
        // A hit returns with status StatusOk and the loaded size; nothing is built or written.
        if (r.tree) {
            r.source = TreeSource::kCache;
            return r;
        }
    }
    r.status = lumrKDTreeBuildAlloc(&r.tree, vertex, triangleVertex, vertexCount, triangleCount,
                                    &r.size, &params);
    // Only a successful build is stored, and a failed store only fills r.warning: the built tree
    // is still returned.
    if (r.status == StatusOk && !cacheDir.empty())
        StoreEntry(cacheDir, path, key, r.tree, r.size, &r.warning);
    return r;
}

}  // namespace lumrapp
