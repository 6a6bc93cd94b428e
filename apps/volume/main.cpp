// SPDX-License-Identifier: Apache-2.0
// lumr-volume: loads a volume (or makes a phantom), applies one operation of
// the library and writes the result and a montage of slices.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "cli.h"
#include "lumr.hpp"
#include "montage.h"
#include "operations.h"
#include "output_path.h"
#include "slabs.h"
#include "volume.h"

using namespace lumrapp;

namespace {

// Passed to ParseOptions. The defaults it states are the initial values set in main: 96 for the
// phantom, 3 for the kernel, out/volume.nii.gz and out/volume.png.
const char* kUsage =
    "usage: lumr-volume OPERATION [options]\n"
    "\n"
    "Operations:\n"
    "  resize   [--factors F | FX,FY,FZ] [--interp I]   scale the volume (default 2)\n"
    "  affine   [--rotate AX,AY,AZ] [--scale S] [--translate TX,TY,TZ] [--interp I]\n"
    "                                                   rotate (degrees) and scale about the\n"
    "                                                   centre, then translate (voxels)\n"
    "  smooth   [--kernel 3|5]                          binomial smoothing (default 3)\n"
    "  remap    [--amplitude A] [--interp I]            resample through a swirling\n"
    "                                                   displacement field (A voxels, default 3)\n"
    "Interpolation I: nearest, linear, lagrange, bspline, catmullrom, b50c30, or the codes\n"
    "1, 2, 4, 5, 6, 7 (default linear).\n"
    "\n"
    "Input (default: a built-in head phantom):\n"
    "  -i, --input FILE       raw voxels (needs --size and --type) or NIfTI-1 (.nii, .nii.gz)\n"
    "      --size WxHxD       size of a raw input\n"
    "      --type T           u8, u16, s16 or f32: type of a raw input or of the phantom (u8)\n"
    "      --phantom-size N   edge of the phantom in voxels (default 96)\n"
    "Output:\n"
    "  -o, --output FILE      result: NIfTI-1 for .nii or .nii.gz, raw voxels otherwise\n"
    "                         (default out/volume.nii.gz)\n"
    "  -m, --montage FILE     PNG of axial slices before and after (default out/volume.png)\n"
    "  -q, --quiet            no summary\n"
    "  -t, --threads N        threads to work on (default: every processor this process may\n"
    "                         use); every count writes the same bytes\n"
    "  -h, --help             this text\n";

// "a,b,c" into three numbers; `single` allows one number for all three.
void ParseTriple(const char* text, const char* what, double out[3], bool single = false) {
    // ParseNumbers reports how many numbers it read. With single set, "2" becomes 2,2,2. "1,2" is
    // rejected in every case, since only one or three numbers are accepted.
    int n = ParseNumbers(text, what, out, 3);
    if (n == 1 && single) {
        out[1] = out[2] = out[0];
        return;
    }
    if (n != 3) Fail(std::string("bad ") + what + " '" + text + "' (expected three numbers a,b,c)");
}

// Accepts whatever lumr::parseInterp accepts, names or codes, and returns the numeric code.
int ParseInterp(const char* text) {
    if (const auto interp = lumr::parseInterp(text)) return static_cast<int>(*interp);
    Fail(std::string("unknown interpolation '") + text + "'");
}

// WxHxD, each a whole number in [1, 8192].
void ParseSize(const std::string& text, int size[3]) {
    // Splits on the first two 'x's and takes the rest as the depth: "64x32x16" gives 64, 32 and
    // 16, while "64x32" fails when no second 'x' is found. ParseInt range-checks each part.
    size_t start = 0;
    for (int a = 0; a < 3; ++a) {
        const size_t end = a < 2 ? text.find('x', start) : text.size();
        if (end == std::string::npos) Fail("bad size '" + text + "' (expected WxHxD)");
        size[a] = ParseInt(text.substr(start, end - start), "size", 1, 8192);
        start = end + 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    SetProgramName("lumr-volume");
    std::string input, output = "out/volume.nii.gz", montage = "out/volume.png";
    bool outputGiven = false, montageGiven = false;
    int rawSize[3] = {0, 0, 0}, phantomSize = 96, kernel = 3;
    bool haveType = false, quiet = false;
    VoxelType type = VoxelType::U8;
    ResizeOptions resize;
    AffineOptions affine;
    RemapOptions remap;
    // 2 is the code the usage text pairs with linear, the stated default.
    int interp = 2;
    int threads = AvailableThreads();
    // Each option's callback runs as the option is parsed, so a repeated option keeps its last
    // value. first holds the index of the first argument that is not an option, which must be the
    // operation.
    const int first = ParseOptions(
        argc, argv,
        {{"input", 'i', true, [&](const char* v) { input = v; }},
         {"output", 'o', true, [&](const char* v) { output = v, outputGiven = true; }},
         {"montage", 'm', true, [&](const char* v) { montage = v, montageGiven = true; }},
         {"size", 0, true, [&](const char* v) { ParseSize(v, rawSize); }},
         {"type", 0, true,
          [&](const char* v) {
              if (!ParseType(v, &type)) Fail(std::string("unknown voxel type '") + v + "'");
              haveType = true;
          }},
         {"phantom-size", 0, true,
          [&](const char* v) { phantomSize = ParseInt(v, "phantom size", 4, 1024); }},
         {"factors", 0, true,
          [&](const char* v) {
              ParseTriple(v, "factors", resize.factor, true);
              for (double f : resize.factor)
                  if (f <= 0 || f > 16) Fail("resize factors must lie in (0, 16]");
          }},
         {"rotate", 0, true,
          [&](const char* v) { ParseTriple(v, "rotation", affine.rotateDegrees); }},
         {"scale", 0, true,
          [&](const char* v) {
              affine.scale = ParseNumber(v, "scale");
              if (affine.scale <= 0) Fail("scale must be positive");
          }},
         {"translate", 0, true,
          [&](const char* v) { ParseTriple(v, "translation", affine.translate); }},
         {"interp", 0, true, [&](const char* v) { interp = ParseInterp(v); }},
         {"kernel", 0, true, [&](const char* v) { kernel = ParseInt(v, "kernel size", 3, 5); }},
         {"amplitude", 0, true,
          [&](const char* v) { remap.amplitude = ParseNumber(v, "amplitude"); }},
         {"threads", 't', true,
          [&](const char* v) { threads = ParseInt(v, "thread count", 1, 1024); }},
         {"quiet", 'q', false, [&](const char*) { quiet = true; }}},
        kUsage);
    if (first >= argc) Fail("no operation given (resize, affine, smooth or remap; see --help)");
    // Exactly one positional argument is allowed.
    if (argc - first > 1) Fail(std::string("unexpected argument '") + argv[first + 1] + "'");
    const std::string operation = argv[first];
    if (operation != "resize" && operation != "affine" && operation != "smooth" &&
        operation != "remap")
        Fail("unknown operation '" + operation + "' (resize, affine, smooth or remap)");
    // ParseInt already limits --kernel to 3..5, so this rejects 4; the kernel is checked only when
    // smoothing uses it.
    if (operation == "smooth" && kernel != 3 && kernel != 5) Fail("the kernel is 3 or 5");

    // Everything that can be checked before the input is read or made: the
    // output folders and, when the input's size is known, the resize.
    std::string error;
    // An explicitly given path is only checked, while a default one goes through
    // PrepareDefaultOutput; an empty --montage skips the montage entirely.
    if (!(outputGiven ? CheckOutputPath(output, &error) : PrepareDefaultOutput(output, &error)))
        Fail(error);
    if (!montage.empty() &&
        !(montageGiven ? CheckOutputPath(montage, &error) : PrepareDefaultOutput(montage, &error)))
        Fail(error);
    // Any input without a NIfTI name is read as raw voxels.
    const bool raw = !input.empty() && !IsNiftiPath(input);
    // ParseSize accepts no zero edge, so rawSize[0] == 0 means --size was never given.
    if (raw && (rawSize[0] == 0 || !haveType)) Fail("a raw input needs --size WxHxD and --type");
    // The size of the phantom or of a raw input is known now. The resize is therefore planned
    // early, and it fails before any reading if its factors shrink the volume to nothing or make
    // it too large. The plan itself is dropped, and ResizeVolume plans again from the volume it
    // gets. A NIfTI size is known only after reading.
    if (operation == "resize" && (input.empty() || raw)) {
        const int w = raw ? rawSize[0] : phantomSize, h = raw ? rawSize[1] : phantomSize,
                  d = raw ? rawSize[2] : phantomSize;
        ResizePlan plan;
        resize.interp = interp;
        if (!PlanResize(type, w, h, d, resize, &plan, &error)) Fail(error);
    }

    Volume before;
    if (input.empty()) {
        // The phantom takes --type too, which stays u8 unless given.
        if (!MakePhantom(type, phantomSize, &before, &error)) Fail(error);
    } else if (IsNiftiPath(input)) {
        if (!ReadNifti(input, &before, &error)) Fail(error);
    } else {
        if (!ReadRaw(input, type, rawSize[0], rawSize[1], rawSize[2], &before, &error)) Fail(error);
    }

    // The timing covers only the operation, not reading or writing.
    auto start = std::chrono::steady_clock::now();
    Volume after;
    bool ok = false;
    // An allocation failure inside an operation becomes a message naming the operation and the
    // input's size, instead of an uncaught exception.
    try {
        if (operation == "resize") {
            resize.interp = interp;
            ok = ResizeVolume(before, resize, threads, &after, &error);
        } else if (operation == "affine") {
            affine.interp = interp;
            ok = AffineVolume(before, affine, threads, &after, &error);
        } else if (operation == "smooth") {
            ok = SmoothVolume(before, kernel, threads, &after, &error);
        } else {
            remap.interp = interp;
            ok = RemapVolume(before, remap, threads, &after, &error);
        }
    } catch (const std::bad_alloc&) {
        Fail("not enough memory for the " + operation + " of a " + std::to_string(before.width()) +
             "x" + std::to_string(before.height()) + "x" + std::to_string(before.depth()) +
             " volume");
    }
    if (!ok) Fail(error);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // The output's format follows its name, as the input's does.
    bool written =
        IsNiftiPath(output) ? WriteNifti(output, after, &error) : WriteRaw(output, after, &error);
    if (!written) Fail(error);
    // Six slices per row.
    if (!montage.empty() && !WriteMontage(montage, before, after, 6, &error)) Fail(error);
    if (!quiet) {
        // Throughput counts the result's voxels. The 1e-9 floor keeps a run faster than the
        // clock's resolution from dividing by zero.
        double voxels = static_cast<double>(after.width()) * after.height() * after.depth();
        std::printf(
            "%s: %dx%dx%d %s -> %dx%dx%d, %.3f s, %.1f Mvoxels/s on %d thread%s; wrote %s and %s\n",
            operation.c_str(), before.width(), before.height(), before.depth(),
            TypeName(before.type()), after.width(), after.height(), after.depth(), seconds,
            voxels / std::max(seconds, 1e-9) / 1e6, threads, threads == 1 ? "" : "s",
            output.c_str(), montage.c_str());
    }
    return 0;
}
