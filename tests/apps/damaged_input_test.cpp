// SPDX-License-Identifier: Apache-2.0
// The host programs on damaged files and impossible requests: each ends with
// exit status 2, a message naming what is wrong, and no output file. The
// damaged files are cut or patched from small valid ones the test writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "volume.h"

using namespace lumrapp;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// A folder of the running test's own (CTest runs the tests in parallel).
std::string Work(const std::string& name) {
    // One folder per test name under the work folder; create_directories does nothing if the
    // folder already exists.
    const std::string dir = std::string(LUMR_TEST_WORK_DIR) + "/damaged." +
                            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir);
    return dir + "/" + name;
}

// The stream is a temporary, so it is closed and flushed at the end of this statement, before any
// program reads the file.
void WriteAll(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file yields no bytes.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

struct Outcome {
    int status;
    std::string errors;
};

// Runs the program through the shell, discarding standard output and sending standard error to one
// file per test, which each call overwrites. A status of -1 means the program did not exit
// normally, for instance because a signal killed it.
Outcome RunProgram(const char* program, const std::string& arguments) {
    const std::string errFile = Work("stderr.txt");
    const int rc =
        std::system((std::string(program) + " " + arguments + " > /dev/null 2> " + errFile).c_str());
    Bytes text = ReadAll(errFile);
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, std::string(text.begin(), text.end())};
}

// Overwrites sizeof(T) bytes at offset at, in host byte order, without growing the buffer; at plus
// that size must lie inside it.
template <class T>
void Put(Bytes* bytes, size_t at, T value) {
    std::memcpy(bytes->data() + at, &value, sizeof value);
}

// A binary PLY tetrahedron: four float vertices, four uchar/int faces.
Bytes Tetrahedron(float firstX = 0, int lastIndex = 3) {
    const std::string header =
        "ply\nformat binary_little_endian 1.0\nelement vertex 4\nproperty float x\n"
        "property float y\nproperty float z\nelement face 4\n"
        "property list uchar int vertex_indices\nend_header\n";
    Bytes b(header.begin(), header.end());
    const float v[4][3] = {{firstX, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const int32_t f[4][3] = {{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, lastIndex}};
    for (const auto& p : v) {
        b.resize(b.size() + 12);
        std::memcpy(b.data() + b.size() - 12, p, 12);
    }
    for (const auto& t : f) {
        b.push_back(3);
        b.resize(b.size() + 12);
        std::memcpy(b.data() + b.size() - 12, t, 12);
    }
    return b;
}

size_t HeaderEnd(const Bytes& ply) {
    const std::string text(ply.begin(), ply.end());
    // 11 is the length of "end_header\n", so the result is the offset of the first vertex byte.
    return text.find("end_header\n") + 11;
}

// Takes the bytes by value, so the caller's copy stays whole.
Bytes Cut(Bytes b, size_t size) {
    b.resize(size);
    return b;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct Damaged {
    const char* name;
    Bytes bytes;
    const char* message;  // a part of the message that says what is wrong
};

// Runs `program` on each damaged file through `arguments(path, output)` and
// checks the status, the message and that no output appears.
template <class Arguments>
void ExpectRefused(const char* program, const std::vector<Damaged>& cases, Arguments arguments) {
    for (const Damaged& c : cases) {
        const std::string path = Work(c.name), output = Work(std::string(c.name) + ".out");
        WriteAll(path, c.bytes);
        // Removing any output left from an earlier run keeps the final exists check about this run
        // alone.
        fs::remove(output);
        const Outcome r = RunProgram(program, arguments(path, output));
        EXPECT_EQ(r.status, 2) << c.name << ": " << r.errors;
        // The message must name the input path as well as the fault.
        EXPECT_NE(r.errors.find(path), std::string::npos) << c.name << ": " << r.errors;
        EXPECT_NE(r.errors.find(c.message), std::string::npos) << c.name << ": " << r.errors;
        EXPECT_FALSE(fs::exists(output)) << c.name;
    }
}

}  // namespace

TEST(DamagedInput, MeshFilesEndWithAMessage) {
    const Bytes good = Tetrahedron();
    // Below, data + 20 ends 8 bytes into the second vertex, and size - 5 ends inside the last
    // face's indices.
    const size_t data = HeaderEnd(good);
    const std::string goodText(good.begin(), good.end());
    Bytes tooMany = Text(goodText);
    // "element face " is 13 characters long, so this replaces the count digit. The header then
    // promises 9 faces of 13 bytes while only 4 follow.
    tooMany[goodText.find("element face 4") + 13] = '9';  // 4 faces become 9
    const std::vector<Damaged> cases = {
        {"cut_in_header.ply", Cut(good, 60), "no end_header"},
        {"cut_in_vertices.ply", Cut(good, data + 20), "cut short"},
        {"cut_in_faces.ply", Cut(good, good.size() - 5), "cut short"},
        {"more_faces_than_bytes.ply", tooMany, "cut short"},
        {"vertex_out_of_range.ply", Tetrahedron(0, 7), "names vertex 7"},
        {"nan_vertex.ply", Tetrahedron(std::numeric_limits<float>::quiet_NaN()), "finite"},
        {"infinite_vertex.obj", Text("v 0 0 0\nv inf 0 0\nv 0 1 0\nf 1 2 3\n"), "finite"},
        {"vertex_out_of_range.obj", Text("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 7\n"), "range"},
        {"empty.ply", Bytes(), "empty"},
    };
    // The good file below runs with the same options, so each refusal comes from the damage and
    // not from the command line.
    ExpectRefused(LUMR_RENDER_PROGRAM, cases, [](const std::string& in, const std::string& out) {
        return "--no-cache -q -W 16 -H 12 -o " + out + " " + in;
    });
    // The undamaged file renders.
    WriteAll(Work("good.ply"), good);
    const Outcome r = RunProgram(LUMR_RENDER_PROGRAM, "--no-cache -q -W 16 -H 12 -o " + Work("good.png") +
                                                   " " + Work("good.ply"));
    EXPECT_EQ(r.status, 0) << r.errors;
}

TEST(DamagedInput, NiftiFilesEndWithAMessage) {
    Volume volume;
    std::string error;
    // 4 x 3 x 2 one-byte voxels make 24 data bytes; with the 352-byte single-file header that
    // gives the 376 checked below. Multiplying by 7 gives every voxel a different value.
    ASSERT_TRUE(Volume::Create(VoxelType::U8, 4, 3, 2, &volume, &error)) << error;
    for (size_t i = 0; i < volume.bytes(); ++i) volume.data()[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(WriteNifti(Work("good.nii"), volume, &error)) << error;
    ASSERT_TRUE(WriteNifti(Work("good.nii.gz"), volume, &error)) << error;
    const Bytes good = ReadAll(Work("good.nii")), packed = ReadAll(Work("good.nii.gz"));
    ASSERT_EQ(good.size(), 352u + 24u);
    Bytes farOffset = good, noDims = good;
    Put<float>(&farOffset, 108, 4096.0f);  // vox_offset
    Put<int16_t>(&noDims, 40, 0);          // dim[0]
    // Cutting at 352 ends right after the header and leaves no voxels; cutting at 200 ends inside
    // the header itself. Dropping 12 bytes from the gzip stream removes its 8-byte trailer and
    // part of the compressed data.
    const std::vector<Damaged> cases = {
        {"header_only.nii", Cut(good, 352), "cut short"},
        {"cut_short.nii", Cut(good, good.size() - 5), "cut short"},
        {"offset_beyond_file.nii", farOffset, "beyond the end"},
        {"dim0_zero.nii", noDims, "dim[0] is 0"},
        {"truncated.nii.gz", Cut(packed, packed.size() - 12), "cut short"},
        {"cut_in_header.nii", Cut(good, 200), "cannot read"},
    };
    ExpectRefused(LUMR_VOLUME_PROGRAM, cases, [](const std::string& in, const std::string& out) {
        return "smooth -q -i " + in + " -o " + out + " -m ''";
    });
    // The undamaged files read back voxel for voxel.
    for (const char* name : {"good.nii", "good.nii.gz"}) {
        Volume back;
        ASSERT_TRUE(ReadNifti(Work(name), &back, &error)) << name << ": " << error;
        EXPECT_EQ(Bytes(back.data(), back.data() + back.bytes()),
                  Bytes(volume.data(), volume.data() + volume.bytes()))
            << name;
    }
}

// Requests that cannot succeed end at once, before the input is read or made.
TEST(DamagedInput, ImpossibleRequestsEndBeforeAnyWork) {
    const std::string out = Work("out.nii"), png = Work("out.png");
    // Work creates only the test's own folder, so "missing" never exists unless a program makes
    // it. The final check catches a program that creates missing parent folders.
    const std::string missing = Work("missing") + "/folder";
    const struct {
        const char* program;
        std::string arguments;
        const char* message;
    } cases[] = {
        {LUMR_VOLUME_PROGRAM, "resize --factors 1e-6 -q -o " + out + " -m " + png, "to nothing"},
        {LUMR_VOLUME_PROGRAM, "resize --phantom-size 1024 --factors 16 -q -o " + out + " -m " + png,
         "limit"},
        {LUMR_VOLUME_PROGRAM, "smooth -q -o " + missing + "/v.nii -m " + png, "does not exist"},
        {LUMR_VOLUME_PROGRAM, "smooth -q -o " + out + " -m " + missing + "/v.png",
         "does not exist"},
        {LUMR_RENDER_PROGRAM, "-q -W 16 -H 12 -o " + missing + "/s.png", "does not exist"},
        {LUMR_RENDER_PROGRAM, "-q -W 16 -H 12 --eye 1,2,3 --target 1,2,3 -o " + png,
         "same point"},
    };
    // out and png are shared by all cases, so a file left by any case also fails every later case.
    for (const auto& c : cases) {
        const Outcome r = RunProgram(c.program, c.arguments);
        EXPECT_EQ(r.status, 2) << c.arguments << ": " << r.errors;
        EXPECT_NE(r.errors.find(c.message), std::string::npos) << c.arguments << ": " << r.errors;
        EXPECT_FALSE(fs::exists(out) || fs::exists(png)) << c.arguments;
    }
    EXPECT_FALSE(fs::exists(Work("missing"))) << "a missing folder was created";
}
