// SPDX-License-Identifier: Apache-2.0
// The renderer's kd-tree cache: a second render of a mesh takes the stored
// tree, and a corrupt, truncated, foreign or malformed entry is rebuilt.
#include "tree_cache.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lumr.hpp"
#include "renderer.h"
#include "scene.h"

using namespace lumrapp;

namespace {

// The same build parameters go to ObtainTree and to TreeCachePath, so the entry path the tests
// read and overwrite is the one the cache itself uses.
const KDTreeBuildParams kParams = {KDTreeBuildSAH, 50, 0.5f, 2048, nullptr};

// Deletes and recreates the folder through the shell, so each test starts with an empty cache; the
// name is not quoted, so it must hold no spaces or shell characters.
std::string FreshDir(const std::string& name) {
    const std::string dir = std::string(LUMR_TEST_WORK_DIR) + "/" + name;
    std::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str());
    return dir;
}

// A missing or unreadable file yields an empty vector rather than a failure, so comparing it with
// an expected entry shows up as a mismatch.
std::vector<char> ReadFile(const std::string& path) {
    std::vector<char> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return bytes;
}

// Mode "wb" truncates any existing entry first; ASSERT_NE in a void helper returns only from this
// helper, and the calling test goes on.
void WriteFile(const std::string& path, const std::vector<char>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Holds a copy of the tree bytes so the tree can be freed at once and builds can be compared by
// value.
struct Obtained {
    TreeSource source;
    std::vector<char> bytes;
};

// Expects StatusOk, copies r.size bytes of the returned tree and frees it; with no tree the bytes
// stay empty.
Obtained Obtain(const Scene& s, const std::string& dir) {
    TreeResult r = ObtainTree(s.vertices.data(), s.vertexCount(), s.indices.data(),
                              s.triangleCount(), kParams, dir);
    EXPECT_EQ(r.status, StatusOk);
    Obtained o{r.source, {}};
    if (r.tree) {
        const char* p = reinterpret_cast<const char*>(r.tree);
        o.bytes.assign(p, p + r.size);
        lumrKDTreeFree(r.tree);
    }
    return o;
}

std::string EntryPath(const Scene& s, const std::string& dir) {
    return TreeCachePath(s.vertices.data(), s.vertexCount(), s.indices.data(), s.triangleCount(),
                         kParams, dir);
}

}  // namespace

// A 32x24 render on one thread is enough: the first renderer finds an empty folder and builds and
// stores the tree, the second finds the entry, and equal pixels show that the stored tree yields
// the same image.
TEST(TreeCache, SecondRenderTakesTheStoredTree) {
    const Scene scene = MakeBuiltinScene();
    RenderSettings settings;
    settings.width = 32, settings.height = 24, settings.threads = 1;
    settings.treeCacheDir = FreshDir("cache-render");
    Renderer first(scene, settings);
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(first.treeSource(), TreeSource::kBuilt);
    Renderer second(scene, settings);
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(second.treeSource(), TreeSource::kCache);
    EXPECT_EQ(first.render(nullptr, nullptr, nullptr).pixels,
              second.render(nullptr, nullptr, nullptr).pixels);
    // Without a directory there is no cache.
    settings.treeCacheDir.clear();
    // The entry written above still exists, yet with an empty directory the tree is built.
    EXPECT_EQ(Renderer(scene, settings).treeSource(), TreeSource::kBuilt);
}

TEST(TreeCache, BadEntriesAreRebuiltAndReplaced) {
    const Scene scene = MakeBuiltinScene();
    const std::string dir = FreshDir("cache-entries");
    const Obtained built = Obtain(scene, dir);
    ASSERT_EQ(built.source, TreeSource::kBuilt);
    const std::string path = EntryPath(scene, dir);
    const std::vector<char> entry = ReadFile(path);
    // The entry holds more than the tree's bytes, among them a header whose format version sits at
    // byte 9.
    ASSERT_GT(entry.size(), built.bytes.size());

    // A foreign entry: the valid entry of another mesh under this one's name.
    Scene other = scene;
    // Moving one vertex makes a different mesh; its own folder keeps its valid entry apart, ready
    // to be copied under this mesh's name.
    other.vertices[0].x += 0.5f;
    const std::string otherDir = FreshDir("cache-other");
    ASSERT_EQ(Obtain(other, otherDir).source, TreeSource::kBuilt);
    const std::vector<char> foreign = ReadFile(EntryPath(other, otherDir));

    std::vector<char> flipped = entry, truncated = entry, longer = entry, header = entry;
    // Flips bit 0x10 of the fifth byte from the end.
    flipped[entry.size() - 5] ^= 0x10;
    truncated.resize(entry.size() - 4);
    longer.push_back(0);
    header[9] ^= 1;  // the format version
    const struct {
        const char* what;
        std::vector<char> bytes;
    } cases[] = {{"flipped tree byte", flipped}, {"truncated", truncated},
                 {"trailing byte", longer},      {"format version", header},
                 {"foreign", foreign},           {"empty", {}}};
    // Each case overwrites the entry. The next call must rebuild a tree equal to the first build
    // and rewrite the entry byte for byte, and the call after that must read it back from the
    // cache.
    for (const auto& c : cases) {
        WriteFile(path, c.bytes);
        const Obtained again = Obtain(scene, dir);
        EXPECT_EQ(again.source, TreeSource::kBuilt) << c.what;
        EXPECT_EQ(again.bytes, built.bytes) << c.what;
        // The rebuilt tree replaced the bad entry.
        EXPECT_EQ(ReadFile(path), entry) << c.what;
        const Obtained cached = Obtain(scene, dir);
        EXPECT_EQ(cached.source, TreeSource::kCache) << c.what;
        EXPECT_EQ(cached.bytes, built.bytes) << c.what;
    }
}

// Entries whose checksum holds but whose tree would lead a walk outside the
// buffer or to a triangle the mesh lacks are not taken.
TEST(TreeCache, MalformedTreesAreRecognised) {
    const Scene scene = MakeBuiltinScene();
    // Only the built bytes are used here.
    const Obtained built = Obtain(scene, "");
    const int32_t t = scene.triangleCount();
    // Copies into zeroed 64-bit words so the buffer is 8-byte aligned; the original byte count is
    // passed, and an empty problem list means the tree is accepted.
    auto check = [&](const std::vector<char>& bytes, int32_t triangles) {
        std::vector<uint64_t> aligned((bytes.size() + 7) / 8);
        std::memcpy(aligned.data(), bytes.data(), bytes.size());
        return lumr::checkTreeBuffer(aligned.data(), bytes.size(), triangles).empty();
    };
    EXPECT_TRUE(check(built.bytes, t));
    EXPECT_FALSE(check(built.bytes, t - 1));  // some leaf names the last triangle
    std::vector<char> truncated(built.bytes.begin(), built.bytes.end() - 8);
    EXPECT_FALSE(check(truncated, t));
    // The root's child pair offset pointing past the end.
    std::vector<char> far = built.bytes;
    const uint32_t offset = 0x7FFFFFF8u;
    // memcpy writes the value in native byte order without an aliasing cast.
    std::memcpy(far.data(), &offset, 4);
    EXPECT_FALSE(check(far, t));
    // A root leaf whose list lies outside the buffer.
    std::vector<char> list(16, 0);
    // The 16-byte buffer starts with the two words 0xFFFFFFF0 and 5; the rest stays zero.
    const uint32_t leaf[2] = {0xFFFFFFF0u, 5};
    std::memcpy(list.data(), leaf, 8);
    EXPECT_FALSE(check(list, t));
}

// Writes a four-vertex, four-face tetrahedron, then runs the renderer three times with the same
// cache folder: the first run builds, the second must report the cache, and --no-cache must skip
// it although an entry exists.
TEST(TreeCache, ProgramTakesTheCacheUnlessTold) {
    const std::string dir = FreshDir("cache-program");
    const std::string mesh = dir + "/tetra.obj";
    FILE* f = std::fopen(mesh.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n", f);
    std::fclose(f);
    auto run = [&](const std::string& options) {
        const std::string out = dir + "/stdout.txt";
        // Standard output and errors both go to one file, which is searched for the cache message.
        const int rc = std::system((std::string(LUMR_RENDER_PROGRAM) + " -W 16 -H 12 -o " + dir +
                                    "/tetra.png --cache-dir " + dir + "/cache " + options + " " +
                                    mesh + " > " + out + " 2>&1")
                                       .c_str());
        EXPECT_EQ(rc, 0) << options;
        const std::vector<char> text = ReadFile(out);
        return std::string(text.begin(), text.end()).find("kd-tree from cache") !=
               std::string::npos;
    };
    EXPECT_FALSE(run(""));
    EXPECT_TRUE(run(""));
    EXPECT_FALSE(run("--no-cache"));
}
