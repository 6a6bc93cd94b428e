// SPDX-License-Identifier: Apache-2.0
// lumr-volume end to end: known inputs written by the test, the tool run as a
// program, its outputs read back and checked voxel by voxel.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "operations.h"
#include "volume.h"

using namespace lumrapp;

namespace {

// A folder of the running test's own: CTest runs the tests of this file in
// parallel, and shared file names (the captured error output above all)
// would mix their results.
std::string WorkDir() {
    // Must be called while a test runs, since the name comes from the current test; the folder is
    // created by RunTool and WriteAll, not here.
    return std::string(LUMR_TEST_WORK_DIR) + "/volume_tool." +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
}
std::string Work(const std::string& name) { return WorkDir() + "/" + name; }

// Creates the folder, runs the tool with standard output discarded and errors captured in a file,
// then returns each captured line with a newline appended. The status is the exit code, or -1 when
// the tool did not exit normally.
int RunTool(const std::string& arguments, std::string* errors) {
    std::system(("mkdir -p " + WorkDir()).c_str());
    std::string errFile = Work("volume_stderr.txt");
    int rc = std::system(
        (std::string(LUMR_VOLUME_PROGRAM) + " " + arguments + " > /dev/null 2> " + errFile)
            .c_str());
    errors->clear();
    std::ifstream in(errFile);
    std::string line;
    while (std::getline(in, line)) *errors += line + "\n";
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// A missing file gives an empty vector, which the size and emptiness checks then catch.
std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Creates the folder first, because a test may write its inputs before any tool run.
void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::system(("mkdir -p " + WorkDir()).c_str());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

TEST(VolumeTool, NearestResizeRepeatsEveryVoxel) {
    const int w = 8, h = 6, d = 4;
    std::vector<uint8_t> in(w * h * d);
    // The pattern i*7+3 wraps modulo 256 in the cast, so neighbouring voxels differ.
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 7 + 3);
    WriteAll(Work("in.raw"), in);
    std::string errors;
    ASSERT_EQ(RunTool("resize -i " + Work("in.raw") +
                          " --size 8x6x4 --type u8 --factors 2 "
                          "--interp nearest -q -o " +
                          Work("up.raw") + " -m " + Work("up.png"),
                      &errors),
              0)
        << errors;
    std::vector<uint8_t> out = ReadAll(Work("up.raw"));
    // 16 x 12 x 8 = 1536 bytes.
    ASSERT_EQ(out.size(), static_cast<size_t>(2 * w * 2 * h * 2 * d));
    // Each output voxel must equal the input voxel at half its coordinates, rounded down; for
    // example, output (5,3,1) takes input (2,1,0).
    for (int z = 0; z < 2 * d; ++z)
        for (int y = 0; y < 2 * h; ++y)
            for (int x = 0; x < 2 * w; ++x)
                ASSERT_EQ(out[(z * 2 * h + y) * 2 * w + x], in[((z / 2) * h + y / 2) * w + x / 2])
                    << x << "," << y << "," << z;
    // Only the preview's existence is checked.
    EXPECT_FALSE(ReadAll(Work("up.png")).empty());
}

TEST(VolumeTool, SmoothingKeepsAConstantVolume) {
    // Every voxel is 77, and both kernel sizes must write exactly the input bytes back, edges
    // included.
    std::vector<uint8_t> in(10 * 9 * 7, 77);
    WriteAll(Work("flat.raw"), in);
    std::string errors;
    for (const char* kernel : {"3", "5"}) {
        ASSERT_EQ(RunTool("smooth -i " + Work("flat.raw") + " --size 10x9x7 --type u8 --kernel " +
                              kernel + " -q -o " + Work("flat_out.raw") + " -m " + Work("flat.png"),
                          &errors),
                  0)
            << errors;
        EXPECT_EQ(ReadAll(Work("flat_out.raw")), in) << kernel;
    }
}

// A quarter turn about z with nearest sampling moves voxel (x, y) of each
// plane to (23 - y, x) in a 24-voxel volume; read back through NIfTI.
TEST(VolumeTool, QuarterTurnOfThePhantomThroughNifti) {
    std::string errors;
    ASSERT_EQ(RunTool("affine --phantom-size 24 --rotate 0,0,90 --interp nearest -q -o " +
                          Work("turn.nii.gz") + " -m " + Work("turn.png"),
                      &errors),
              0)
        << errors;
    // The phantom is rebuilt in-process at the same size to compare against the file read back.
    Volume turned, phantom;
    ASSERT_TRUE(MakePhantom(VoxelType::U8, 24, &phantom, &errors)) << errors;
    ASSERT_TRUE(ReadNifti(Work("turn.nii.gz"), &turned, &errors)) << errors;
    ASSERT_EQ(turned.width(), 24);
    ASSERT_EQ(turned.depth(), 24);
    // turned(x,y,z) must equal phantom(y, 23-x, z); for example, phantom (0,23) lands at (0,0).
    for (int z = 0; z < 24; ++z)
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x)
                ASSERT_EQ(turned.value(x, y, z), phantom.value(y, 23 - x, z)) << x << "," << y;
}

TEST(VolumeTool, BadCommandLinesExitWithAMessage) {
    // Every line must end with exit status 2 and some error text; output options are appended to
    // every case, so no case fails merely for lacking them.
    const char* bad[] = {"",
                         "frobnicate",
                         "resize --factors -1",
                         "resize --factors 1,2",
                         "resize --interp 3",
                         "smooth --kernel 4",
                         "resize -i /nonexistent.nii",
                         "resize -i x.raw",
                         "resize --type u7",
                         "affine --scale 0",
                         "remap --phantom-size 2",
                         "remap --phantom-size 1e20",
                         "smooth --kernel 4.5"};
    std::string errors;
    for (const char* arguments : bad) {
        EXPECT_EQ(
            RunTool(std::string(arguments) + " -o " + Work("bad.raw") + " -m " + Work("bad.png"),
                    &errors),
            2)
            << arguments;
        EXPECT_FALSE(errors.empty()) << arguments;
    }
}

// Absurd sizes end with a message before any large allocation: a raw file
// shorter than its stated size, sizes beyond int, and a resize whose result
// exceeds the tool's volume limit (32768 x 32768 x 16 bytes).
TEST(VolumeTool, AbsurdSizesExitWithAMessage) {
    // small.raw has 4096 bytes, 1024 f32 values, far fewer than 8192^3; wide.raw matches its
    // 2048x2048x1 u8 size exactly, so only the size of the resize result can reject that case.
    WriteAll(Work("small.raw"), std::vector<uint8_t>(4096, 1));
    WriteAll(Work("wide.raw"), std::vector<uint8_t>(2048 * 2048, 1));
    const std::string small = "resize -i " + Work("small.raw") + " --type f32 --size ";
    // The cases cover a stated size larger than the file, a dimension beyond int, and a size with
    // four dimensions.
    const std::string cases[] = {
        small + "8192x8192x8192",
        small + "99999999999x1x1",
        small + "16x16x4x4",
        "resize -i " + Work("wide.raw") +
            " --type u8 --size 2048x2048x1 --factors 16 --interp nearest",
    };
    std::string errors;
    for (const std::string& arguments : cases) {
        EXPECT_EQ(RunTool(arguments + " -q -o " + Work("absurd.raw") + " -m " + Work("absurd.png"),
                          &errors),
                  2)
            << arguments << "\n"
            << errors;
        EXPECT_FALSE(errors.empty()) << arguments;
    }
}

// The operations split into slabs of planes on several threads write the
// same bytes for every thread count, and the affine warp's slabs (each
// starting its walk where the whole warp reaches it) the bytes of one warp
// over the whole volume.
TEST(VolumeTool, EveryThreadCountWritesTheBytesOfOneCall) {
    std::string error;
    Volume phantom;
    ASSERT_TRUE(MakePhantom(VoxelType::F32, 70, &phantom, &error)) << error;
    AffineOptions turn;
    turn.rotateDegrees[0] = 17;
    turn.rotateDegrees[2] = 30;
    turn.scale = 0.8;
    turn.translate[1] = 1.25;
    double matrix[12];
    // The reference: one direct trilinear warp over the whole 70-voxel cube with the matrix
    // AffineMatrix derives from the same options.
    AffineMatrix(turn, 70, 70, 70, matrix);
    Volume whole;
    ASSERT_TRUE(Volume::Create(VoxelType::F32, 70, 70, 70, &whole, &error)) << error;
    std::vector<const float*> source(70);
    for (int z = 0; z < 70; ++z) source[z] = phantom.plane<float>(z);
    std::vector<float*> dest = whole.planes<float>();
    ASSERT_EQ(lumrWarpAffine_32f_C1PV(source.data(), 70, 70, 70, phantom.rowStep(), 0, 0, 0, 70,
                                      70, 70, dest.data(), whole.rowStep(), 0, 0, 0, 70, 70, 70,
                                      matrix, InterpTrilinear, nullptr),
              StatusOk);
    auto bytes = [](const Volume& v) {
        return std::vector<unsigned char>(v.data(), v.data() + v.bytes());
    };
    ResizeOptions resize;
    resize.factor[0] = 1.3;
    resize.factor[2] = 0.7;
    resize.interp = InterpCubicCatmullRom;
    RemapOptions remap;
    // Filled on the first pass, where threads is 1, so later thread counts are compared with the
    // one-thread bytes.
    std::vector<unsigned char> first[4];
    for (int threads : {1, 2, 7}) {
        SCOPED_TRACE(threads);
        Volume out[4];
        ASSERT_TRUE(AffineVolume(phantom, turn, threads, &out[0], &error)) << error;
        ASSERT_TRUE(ResizeVolume(phantom, resize, threads, &out[1], &error)) << error;
        ASSERT_TRUE(RemapVolume(phantom, remap, threads, &out[2], &error)) << error;
        ASSERT_TRUE(SmoothVolume(phantom, 5, threads, &out[3], &error)) << error;
        // The affine operation must also match the single whole-volume warp, whatever the thread
        // count.
        EXPECT_EQ(bytes(out[0]), bytes(whole));
        for (int op = 0; op < 4; ++op) {
            if (threads == 1) first[op] = bytes(out[op]);
            EXPECT_EQ(bytes(out[op]), first[op]) << "operation " << op;
        }
    }
}

TEST(VolumeTool, ThreadsOptionKeepsTheOutputAndIsReported) {
    std::string errors;
    std::vector<uint8_t> outputs[2];
    int i = 0;
    for (const char* threads : {"1", "3"}) {
        ASSERT_EQ(RunTool(std::string("affine --phantom-size 40 --rotate 5,10,20 --threads ") +
                              threads + " -q -o " + Work("t.raw") + " -m " + Work("t.png"),
                          &errors),
                  0)
            << errors;
        // Both runs write t.raw, so each is read back before the next run overwrites it.
        outputs[i++] = ReadAll(Work("t.raw"));
    }
    EXPECT_FALSE(outputs[0].empty());
    EXPECT_EQ(outputs[0], outputs[1]);
    const std::string summary = Work("summary.txt");
    // Run without -q so the summary line reaches standard output; the raw system status 0 means
    // exit 0.
    ASSERT_EQ(std::system((std::string(LUMR_VOLUME_PROGRAM) + " smooth --phantom-size 16 -t 2 -o " +
                           Work("s.raw") + " -m " + Work("s.png") + " > " + summary)
                              .c_str()),
              0);
    std::ifstream in(summary);
    std::string line;
    std::getline(in, line);
    EXPECT_NE(line.find("on 2 threads"), std::string::npos) << line;
    // A zero thread count must fail with status 2 and name the thread count in its message.
    EXPECT_EQ(RunTool("smooth --threads 0 -q", &errors), 2);
    EXPECT_NE(errors.find("thread count"), std::string::npos) << errors;
}
