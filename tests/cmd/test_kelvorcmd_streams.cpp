// KelvorCmd reading its meshes through pipes: a stream that is no mesh is refused at its first
// bytes in every role and as every kind of high-poly file, first bytes that leave it open are
// read on, and an FBX file through a pipe bakes the maps of the file at its memory.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "support/fbxtestwriter.h"
#include "support/pipefeeder.h"
#include "support/testsupport.h"

using namespace KelvorTest;

namespace {

// A 256 x 256 normal map of a high-poly file onto low.obj in the folder, written as <out>_*.png.
ProgramResult BakeNormal(const fs::path& folder, const std::string& highName, const std::string& out) {
    return RunKelvorCmd({"--low", "low.obj", "--high", highName, "-p", out, "-f", "png16", "--width", "256", "--height", "256",
                         "normal"},
                        folder);
}

// A bumped 40 x 40 grid over the unit square as a binary FBX model, beside an animation curve
// of as many float keys as given, stored in a zlib stream without compression: a long take that
// the importer never reads, so that the file's bytes are most of what its load holds.
std::string BumpedGridBesideCurve(uint32_t keys) {
    FbxTest::SceneData scene;
    FbxTest::MeshData& mesh = scene.meshes.emplace_back();
    constexpr int side = 40;
    for (int y = 0; y <= side; ++y)
        for (int x = 0; x <= side; ++x)
            mesh.vertices.insert(mesh.vertices.end(), {double(x) / side, double(y) / side,
                                                       0.05 * std::sin(x * 0.7) * std::cos(y * 0.4)});
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const int a = y * (side + 1) + x;
            mesh.polygonVertexIndex.insert(mesh.polygonVertexIndex.end(), {a, a + 1, a + side + 2, ~(a + side + 1)});
        }
    FbxTest::ModelData& model = scene.models.emplace_back();
    model.name = "bumps";
    model.mesh = 0;
    const FbxTest::Format format{FbxTest::Encoding::Binary, 7400, true};
    std::vector<FbxTest::Node> records = scene.Records(format);

    std::vector<float> values(keys);
    for (uint32_t i = 0; i < keys; ++i) values[i] = float(i % 1000) * 0.01f;
    const uLong rawBytes = uLong(keys) * sizeof(float);
    uLongf streamBytes = compressBound(rawBytes);
    std::string stream(streamBytes, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(stream.data()), &streamBytes, reinterpret_cast<const Bytef*>(values.data()),
                        rawBytes, Z_NO_COMPRESSION),
              Z_OK);
    stream.resize(streamBytes);
    FbxTest::Node curve{"AnimationCurve", {FbxTest::Value::Long(900000), FbxTest::Value::String(std::string("\0\1AnimCurve", 11)),
                                           FbxTest::Value::String("")}};
    curve.Add({"KeyValueFloat", {FbxTest::Value::Deflated('f', keys, std::move(stream))}});
    records[3].Add(curve);
    return FbxTest::Write(records, format);
}

// The line of a program's output that names the file in quotes; empty when none does.
std::string LineNaming(const std::string& out, const std::string& name) {
    const size_t at = out.find("'" + name + "'");
    if (at == std::string::npos) return "";
    const size_t begin = out.rfind('\n', at) + 1, end = out.find('\n', at);
    return out.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

}  // namespace

TEST(KelvorCmdStreams, ZeroBytesAsAnObjOrPlyHighPolyAreRefusedThroughAPipeAsTheirFileIs) {
    TempFolder folder("kelvorcmd-zerosobjply");
    WriteObj(folder / "low.obj", GridMesh(2, 0, 1, 0, 1));
    const uint64_t zeros = 900000000;
    for (const std::string name : {"zeros.obj", "zeros.ply"}) {
        SCOPED_TRACE(name);
        const std::vector<std::string> args{"--low", "low.obj", "--high", name, "-p", "out", "-f", "png8",
                                            "--width", "256", "--height", "256", "normal"};
        // A file that holds no blocks on disk, then a pipe of the same name.
        FbxTest::WriteFile((folder / name).string(), "");
        ASSERT_EQ(::truncate((folder / name).c_str(), off_t(zeros)), 0);
        const ProgramResult fromFile = RunKelvorCmd(args, folder.Path());
        fs::remove(folder / name);
        PipeFeeder feeder((folder / name).string(), zeros);
        const ProgramResult fromPipe = RunKelvorCmd(args, folder.Path());
        EXPECT_EQ(fromFile.status, 1) << fromFile.out << fromFile.err;
        EXPECT_EQ(fromPipe.status, 1) << fromPipe.out << fromPipe.err;
        const std::string refusal = LineNaming(fromFile.out, name);
        EXPECT_NE(refusal, "") << fromFile.out;
        EXPECT_EQ(LineNaming(fromPipe.out, name), refusal) << fromPipe.out;
        EXPECT_LT(fromFile.peakKilobytes, 200 * 1024);
        EXPECT_LT(fromPipe.peakKilobytes, 200 * 1024);
        EXPECT_LT(feeder.Written(), uint64_t(1) << 20);
    }
}

// Comment lines the reader passes over decide nothing, whatever bytes they hold: an ASCII FBX
// high-poly whose comments, a pasted log with an escape byte, run past the first bytes bakes
// as a file and through a pipe.
TEST(KelvorCmdStreams, AnAsciiFbxWhoseCommentsRunPastTheFirstBytesBakes) {
    TempFolder folder("kelvorcmd-fbxcomments");
    WriteObj(folder / "low.obj", GridMesh(1, 0, 1, 0, 1));
    std::string comments = "; \x1b[33mwarning\x1b[0m: 12 faces were merged\n";
    while (comments.size() < (100 << 10)) comments += "; Exported from a scene with a long history of edits\n";
    const std::string high = comments + FbxTest::WriteScene(FbxTest::GridInstances(1), {FbxTest::Encoding::Ascii, 7400, false});
    FbxTest::WriteFile((folder / "high.fbx").string(), high);
    auto bake = [&](const std::string& highName, const std::string& out) { return BakeNormal(folder.Path(), highName, out); };
    const ProgramResult fromFile = bake("high.fbx", "file");
    EXPECT_EQ(fromFile.status, 0) << fromFile.out << fromFile.err;
    PipeFeeder feeder((folder / "piped.fbx").string(), high);
    const ProgramResult fromPipe = bake("piped.fbx", "pipe");
    EXPECT_EQ(fromPipe.status, 0) << fromPipe.out << fromPipe.err;
    const std::string fileMap = ReadAll(folder / "file_tnm_fbx.png");
    EXPECT_FALSE(fileMap.empty());
    EXPECT_TRUE(fileMap == ReadAll(folder / "pipe_tnm_fbx.png"));
}

TEST(KelvorCmdStreams, ZeroBytesAreRefusedAtOnceInEveryRole) {
    TempFolder folder("kelvorcmd-zeros");
    WriteObj(folder / "mesh.obj", GridMesh(2, 0, 1, 0, 1));
    const uint64_t zeros = 900000000;
    // A file that holds no blocks on disk.
    FbxTest::WriteFile((folder / "zeros.fbx").string(), "");
    ASSERT_EQ(::truncate((folder / "zeros.fbx").c_str(), off_t(zeros)), 0);
    for (const char* role : {"--high", "--low", "--env"}) {
        for (const bool piped : {false, true}) {
            SCOPED_TRACE(std::string(role) + (piped ? " through a pipe" : " as a file"));
            const std::string name = piped ? "stream.fbx" : "zeros.fbx";
            std::unique_ptr<PipeFeeder> feeder;
            if (piped) feeder = std::make_unique<PipeFeeder>((folder / name).string(), zeros);
            std::vector<std::string> args{"--low", "mesh.obj", "--high", "mesh.obj", "--env", "mesh.obj"};
            *(std::find(args.begin(), args.end(), role) + 1) = name;
            args.insert(args.end(), {"-p", "out", "-f", "png8", "--width", "256", "--height", "256", "normal"});
            const ProgramResult run = RunKelvorCmd(args, folder.Path());
            EXPECT_EQ(run.status, 1) << run.out << run.err;
            EXPECT_NE(run.out.find("Can not load mesh file '" + name + "': Unexpected file type"), std::string::npos) << run.out;
            EXPECT_LT(run.peakKilobytes, 200 * 1024);
            if (feeder) {
                EXPECT_LT(feeder->Written(), uint64_t(1) << 20);
            }
        }
    }
}

TEST(KelvorCmdStreams, AnFbxThroughAPipeBakesTheMapsOfItsFileAtItsPeak) {
    TempFolder folder("kelvorcmd-fbxpipe");
    WriteObj(folder / "low.obj", GridMesh(1, 0, 1, 0, 1));
    // 160 MB of keys: a second copy of the file's bytes would show.
    FbxTest::WriteFile((folder / "high.fbx").string(), BumpedGridBesideCurve(40u << 20));
    auto bake = [&](const std::string& highName, const std::string& out) { return BakeNormal(folder.Path(), highName, out); };
    const ProgramResult fromFile = bake("high.fbx", "file");
    ASSERT_EQ(fromFile.status, 0) << fromFile.out << fromFile.err;
    PipeFeeder feeder((folder / "piped.fbx").string(), PipeFeeder::File{(folder / "high.fbx").string()});
    const ProgramResult fromPipe = bake("piped.fbx", "pipe");
    ASSERT_EQ(fromPipe.status, 0) << fromPipe.out << fromPipe.err;
    EXPECT_EQ(feeder.Written(), fs::file_size(folder / "high.fbx"));
    for (const char* map : {"_onm.png", "_tnm_fbx.png"}) {
        const std::string fileMap = ReadAll(folder / ("file" + std::string(map)));
        EXPECT_FALSE(fileMap.empty()) << map;
        EXPECT_TRUE(fileMap == ReadAll(folder / ("pipe" + std::string(map)))) << map;
    }
    // The address sanitizer's heap keeps what a growing block let go, and copies it to grow.
    if (!AddressSanitizer) {
        EXPECT_GT(fromFile.peakKilobytes, 160 * 1024);
        EXPECT_LT(fromPipe.peakKilobytes, fromFile.peakKilobytes + 40 * 1024);
    }
}
