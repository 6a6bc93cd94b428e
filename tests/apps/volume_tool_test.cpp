// SPDX-License-Identifier: Apache-2.0
// lumr-volume end to end: known inputs written by the test, the tool run as a
// program, its outputs read back and checked voxel by voxel.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "volume.h"

using namespace lumrapp;

namespace {

// A folder of the running test's own: CTest runs the tests of this file in
// parallel, and shared file names (the captured error output above all)
// would mix their results.
std::string WorkDir() {
    return std::string(LUMR_TEST_WORK_DIR) + "/volume_tool." +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
}
std::string Work(const std::string& name) { return WorkDir() + "/" + name; }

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

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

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
    ASSERT_EQ(out.size(), static_cast<size_t>(2 * w * 2 * h * 2 * d));
    for (int z = 0; z < 2 * d; ++z)
        for (int y = 0; y < 2 * h; ++y)
            for (int x = 0; x < 2 * w; ++x)
                ASSERT_EQ(out[(z * 2 * h + y) * 2 * w + x], in[((z / 2) * h + y / 2) * w + x / 2])
                    << x << "," << y << "," << z;
    EXPECT_FALSE(ReadAll(Work("up.png")).empty());
}

TEST(VolumeTool, SmoothingKeepsAConstantVolume) {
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
    Volume turned, phantom;
    ASSERT_TRUE(MakePhantom(VoxelType::U8, 24, &phantom, &errors)) << errors;
    ASSERT_TRUE(ReadNifti(Work("turn.nii.gz"), &turned, &errors)) << errors;
    ASSERT_EQ(turned.width(), 24);
    ASSERT_EQ(turned.depth(), 24);
    for (int z = 0; z < 24; ++z)
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x)
                ASSERT_EQ(turned.value(x, y, z), phantom.value(y, 23 - x, z)) << x << "," << y;
}

TEST(VolumeTool, BadCommandLinesExitWithAMessage) {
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
    WriteAll(Work("small.raw"), std::vector<uint8_t>(4096, 1));
    WriteAll(Work("wide.raw"), std::vector<uint8_t>(2048 * 2048, 1));
    const std::string small = "resize -i " + Work("small.raw") + " --type f32 --size ";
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
