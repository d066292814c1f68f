// Numeric fields of OBJ and ASCII PLY text that are not one whole number ("-1,25" from a desktop
// with a decimal comma, "1.#QNAN" and "1.#IND" as one C library prints NaN), non-finite texture
// coordinates and colours, which are refused, and non-finite normals, which count as absent. An
// OBJ file is read by two readers, the high-poly importer and the FBX importer that reads
// low-poly meshes and envelopes; both take and refuse the same. Quoted file text in the messages.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "importoutcome.h"
#include "core/bakeexception.h"
#include "geometry/scene.h"
#include "io/fbximporter.h"
#include "io/objimporter.h"
#include "io/plyimporter.h"
#include "io/quotedtext.h"
#include "support/fbxtestwriter.h"
#include "support/testsupport.h"

using namespace Pallix::Bake;
using Pallix::Math::Vec3;

namespace {

// The text in single quotes (built by appending: GCC 12 warns of a concatenation it misreads).
std::string Quoted(const std::string& text) { return std::string("'").append(text).append("'"); }

// What a reader made of OBJ text: its refusal ("" when it took the text), what it wrote to
// standard error, and the normals (and tangent frames) of the mesh.
struct ReadNormals {
    std::string refusal, warned;
    std::vector<Vec3> normals;
    std::vector<Pallix::Math::Vec4> tangents;
};

// As a high-poly mesh.
ReadNormals HighPoly(const std::string& text, int needs = NeedNormals) {
    Scene scene(needs);
    OBJImporter importer;
    ReadNormals read;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    try {
        importer.ImportText(text.data(), text.size(), "test.obj", &scene);
    } catch (const std::exception& e) {
        read.refusal = e.what();
    }
    read.warned = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    read.normals = scene.meshes.back()->normals;
    return read;
}

// As a low-poly mesh or an envelope, read by the FBX importer.
ReadNormals LowPoly(const std::string& text) {
    const KelvorTest::TempFolder folder("kelvor-normals");
    const std::string path = (folder / "low.obj").string();
    FbxTest::WriteFile(path, text);
    Scene scene(NeedNormals | NeedTangents | NeedUVsAndColours);
    FBXImporter importer;
    importer.rejectPolygons = true;
    importer.viewName = "mayaview";
    ReadNormals read;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    try {
        importer.Import(path.c_str(), &scene);
    } catch (const std::exception& e) {
        read.refusal = e.what();
    }
    read.warned = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    if (!scene.meshes.empty()) {
        read.normals = scene.meshes.back()->normals;
        read.tangents = scene.meshes.back()->tangents;
    }
    return read;
}

std::string HighPolyRefusal(const std::string& text, int needs = NeedNormals) { return HighPoly(text, needs).refusal; }
std::string LowPolyRefusal(const std::string& text) { return LowPoly(text).refusal; }

// A triangle with texture coordinates and a normal; line 8 is the face.
const std::string Triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nvn 0 0 1\n";
const std::string Face = "f 1/1/1 2/2/1 3/3/1\n";

// Both readers refuse the text for its line 8 with the same problem.
void ExpectBothRefuse(const std::string& text, const std::string& problem) {
    EXPECT_EQ(HighPolyRefusal(text), "Invalid OBJ file 'test.obj': line 8: " + problem) << text;
    const std::string low = LowPolyRefusal(text);
    EXPECT_NE(low.find(": " + problem + " on line 8"), std::string::npos) << text << low;
}

// A tent of eight triangles over a 3 x 3 grid of vertices, its centre raised, with texture
// coordinates. With `normal`, each vertex has the vn line normal(vertex) and every corner names
// it; without, no corner names a normal. `extra` goes before the faces.
const int TentCorners[24] = {0, 1, 4, 0, 4, 3, 1, 2, 5, 1, 5, 4, 3, 4, 7, 3, 7, 6, 4, 5, 8, 4, 8, 7};
std::string Tent(const std::function<std::string(int)>& normal, const std::string& extra = "") {
    std::string text;
    for (int v = 0; v < 9; ++v) {
        const int i = v % 3, j = v / 3;
        text += "v " + std::to_string(i) + " " + std::to_string(j) + (v == 4 ? " 0.5" : " 0." + std::to_string(i + j)) + "\n";
        text += "vt " + std::to_string(i) + " " + std::to_string(j) + "\n";
        if (normal) text += "vn " + normal(v) + "\n";
    }
    text += extra;
    for (int t = 0; t < 8; ++t) {
        text += "f";
        for (int k = 0; k < 3; ++k) {
            const std::string index = std::to_string(TentCorners[3 * t + k] + 1);
            text += " " + index + "/" + index + (normal ? "/" + index : "");
        }
        text += "\n";
    }
    return text;
}

template <class T>
bool SameBytes(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

const std::string PlyHeader = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
                              "element face 1\nproperty list uchar int vertex_indices\nend_header\n";
const std::string PlyFace = "3 0 1 2\n";

// An ASCII or binary PLY import into a scene that wants normals; printed is what it wrote to
// standard error.
ImportOutcome PlyImport(const std::string& data) {
    PLYImporter importer;
    testing::internal::CaptureStderr();
    return RecordImport([&](Scene& scene) { importer.ImportData(data.data(), data.size(), "test.ply", &scene); },
                        [] { return testing::internal::GetCapturedStderr(); });
}

// The lines of what a reader printed that tell of normals.
std::string NormalLines(const std::string& printed) {
    std::string lines;
    for (size_t at = 0; at < printed.size();) {
        const size_t end = std::min(printed.find('\n', at), printed.size());
        const std::string line = printed.substr(at, end + 1 - at);
        if (line.find("normal") != std::string::npos) lines += line;
        at = end + 1;
    }
    return lines;
}

std::string PlyRefusal(const std::string& data, int needs = NeedNormals, unsigned workers = 1, size_t chunkBytes = DefaultChunkBytes) {
    Scene scene(needs);
    PLYImporter importer;
    importer.workers = workers;
    importer.chunkBytes = chunkBytes;
    testing::internal::CaptureStderr();
    std::string refusal;
    try {
        importer.ImportData(data.data(), data.size(), "test.ply", &scene);
    } catch (const ImportException& e) {
        refusal = e.what();
    }
    testing::internal::GetCapturedStderr();
    return refusal;
}

}  // namespace

TEST(ObjNumberFields, AFieldIsOneWholeNumberOrRefused) {
    const struct {
        std::string line, field;
    } cases[] = {
        {"v -1,25 -1,25 0,5", "-1,25"}, {"v 1.#QNAN 0 0", "1.#QNAN"}, {"v 0 1.#IND 0", "1.#IND"},
        {"v 0 0 1.5x", "1.5x"},         {"vt 0.5 1.#QNAN", "1.#QNAN"}, {"vn 0 0 1,0", "1,0"},
        {"vn 0 0 -1.#INF", "-1.#INF"},
    };
    for (const auto& c : cases) ExpectBothRefuse(Triangle + c.line + "\n" + Face, Quoted(c.field) + " is not a number");
    // In a face corner a field runs to the next '/'.
    for (const auto& [face, field] : std::vector<std::pair<std::string, std::string>>{
             {"f 1 2x 3", "2x"}, {"f 1/1x/1 2/2/1 3/3/1", "1x"}, {"f 1//1 2//1 3//1,5", "1,5"}, {"f 1,0 2 3", "1,0"}})
        ExpectBothRefuse(Triangle + face + "\n", Quoted(field) + " is not a number");
    // Indices that are integers but name no vertex keep their own refusals.
    EXPECT_EQ(HighPolyRefusal(Triangle + "f 1 2 99999999999999999999999\n"), "Invalid face in OBJ");
    EXPECT_NE(LowPolyRefusal(Triangle + "f 1 2 99999999999999999999999\n").find("bad face corner"), std::string::npos);

    // Whole numbers in every form the C library reads, and numbers past the ones read, are taken.
    const std::string fine = "v +1 -2e0 .5\nv 1. 0x 0\nv 0 1 0 0.5 0.25 1.#QNAN\nvt 0.5\nvt 1 0 1\nvt 0 1\nvn 0 0 1\n"
                             "f 1/1/1 2/2/1 3/3/1\nf 1/ 2/ 3/\n";
    EXPECT_EQ(HighPolyRefusal(fine), "Invalid OBJ file 'test.obj': line 2: '0x' is not a number");
    std::string taken = fine;
    taken.replace(taken.find("0x"), 2, "0");
    EXPECT_EQ(HighPolyRefusal(taken), "");
    EXPECT_EQ(LowPolyRefusal(taken), "");

    // Colour blocks of sculpting tools are hexadecimal.
    EXPECT_EQ(HighPolyRefusal(Triangle + "#MRGB ff102030ffzz5060\n" + Face),
              "Invalid OBJ file 'test.obj': line 8: colour block 'ffzz5060' is not hexadecimal");
    EXPECT_EQ(HighPolyRefusal(Triangle + "#MRGB ff102030ffA0b0C0\n" + Face), "");
}

TEST(ObjNumberFields, TexCoordsAreFiniteInBothReaders) {
    for (const char* line : {"vt 1e309 0", "vt inf 0", "vt nan 0", "vt 0 1e39", "vt -1e309"})
        ExpectBothRefuse(Triangle + line + "\n" + Face, "texture coordinate is not a finite number");
    // Lines cut short, as vertices are.
    ExpectBothRefuse(Triangle + "vn 0 1\n" + Face, "a normal needs three coordinates");
    ExpectBothRefuse(Triangle + "vt\n" + Face, "a texture coordinate needs a number");

    // The high-poly importer does not read them into the mesh, but refuses them whatever the
    // scene asks for, as the other reader does.
    for (const int needs : {0, int(NeedNormals)})
        EXPECT_NE(HighPolyRefusal(Triangle + "vt 0 nan\n" + Face, needs).find("line 8: texture coordinate is not"),
                  std::string::npos);
}

TEST(ObjNumberFields, NormalsThatAreNotFiniteAreBuiltFromTheFacesInBothReaders) {
    // Every spelling of a normal that is not finite, in any of its numbers or only once it is
    // narrowed to a float: the mesh is that of the same file without normals.
    const std::vector<std::string> notFinite{"nan nan nan", "-nan 0 1", "0 inf 0", "-inf 0 0", "1e309 0 0", "0 0 1e39"};
    const auto spelled = [&](int v) { return notFinite[size_t(v) % notFinite.size()]; };
    const ReadNormals none = HighPoly(Tent(nullptr)), nan = HighPoly(Tent(spelled));
    ASSERT_EQ(none.refusal, "");
    ASSERT_EQ(nan.refusal, "");
    ASSERT_EQ(none.normals.size(), 24u);
    EXPECT_EQ(nan.normals, none.normals);
    EXPECT_EQ(none.warned, "");
    EXPECT_EQ(nan.warned, "Warning: 24 normals in 'test.obj' are not finite numbers: built from the faces instead\n");
    const ReadNormals lowNone = LowPoly(Tent(nullptr)), lowNan = LowPoly(Tent(spelled));
    ASSERT_EQ(lowNan.refusal, "");
    ASSERT_EQ(lowNone.normals.size(), 24u);
    EXPECT_EQ(lowNan.normals, lowNone.normals);
    EXPECT_TRUE(SameBytes(lowNan.tangents, lowNone.tangents));
    EXPECT_NE(lowNan.warned.find("Warning: 24 normals in '"), std::string::npos) << lowNan.warned;
    EXPECT_EQ(lowNone.warned, "");

    // Among usable normals only the corners of the one that is not finite are built: the
    // centre's six, or the single corner of a grid corner.
    const Vec3 up{0, 0, 1};
    for (const int bad : {4, 2}) {
        const auto mixed = [&](int v) { return v == bad ? std::string("nan nan nan") : std::string("0 0 1"); };
        const std::pair<ReadNormals, const ReadNormals*> reads[] = {{HighPoly(Tent(mixed)), &none}, {LowPoly(Tent(mixed)), &lowNone}};
        for (const auto& [read, built] : reads) {
            ASSERT_EQ(read.refusal, "");
            ASSERT_EQ(read.normals.size(), 24u);
            for (size_t corner = 0; corner < 24; ++corner)
                EXPECT_EQ(read.normals[corner], TentCorners[corner] == bad ? built->normals[corner] : up) << bad << " " << corner;
        }
    }
    EXPECT_EQ(HighPoly(Tent([](int v) { return v == 2 ? "nan 0 0" : "0 0 1"; })).warned,
              "Warning: 1 normal in 'test.obj' is not a finite number: built from the faces instead\n");

    // A normal that no corner names changes nothing, and is not reported.
    const auto usable = [](int) { return std::string("0 0 1"); };
    for (const auto& read : {std::pair{HighPoly(Tent(usable)), HighPoly(Tent(usable, "vn nan nan nan\n"))},
                             std::pair{LowPoly(Tent(usable)), LowPoly(Tent(usable, "vn nan nan nan\n"))}}) {
        ASSERT_EQ(read.second.refusal, "");
        EXPECT_EQ(read.second.normals, read.first.normals);
        EXPECT_TRUE(SameBytes(read.second.tangents, read.first.tangents));
        EXPECT_EQ(read.second.warned, "");
    }
    // A scene that builds no normals takes the file as it is and says nothing of them.
    const ReadNormals unread = HighPoly(Tent(spelled), 0);
    EXPECT_EQ(unread.refusal, "");
    EXPECT_TRUE(unread.normals.empty());
    EXPECT_EQ(unread.warned, "");
}

TEST(PlyNumberFields, AWordIsOneWholeNumberOrRefusedWithItsLine) {
    const std::string prefix = "Invalid PLY file 'test.ply': line ";
    // The quad of the desktop with a decimal comma, and the C library's NaNs.
    EXPECT_EQ(PlyRefusal(PlyHeader + "-1,25 -1,25 0,5\n1 0 0\n0 1 0\n" + PlyFace),
              prefix + "10: '-1,25' in a vertex record is not a number");
    EXPECT_EQ(PlyRefusal(PlyHeader + "0 0 0\n1.#QNAN 0 0\n0 1 0\n" + PlyFace), prefix + "11: '1.#QNAN' in a vertex record is not a number");
    EXPECT_EQ(PlyRefusal(PlyHeader + "0 0 0\n1 0 0\n0 1.#IND 0\n" + PlyFace), prefix + "12: '1.#IND' in a vertex record is not a number");
    // Counts and indices are integers; one written with a zero fraction is that integer.
    for (const auto& [face, field] : std::vector<std::pair<std::string, std::string>>{
             {"3 0 1 2x", "2x"}, {"3 0 1.5 2", "1.5"}, {"3 0 1 2,0", "2,0"}, {"3 0 0.5 2", "0.5"}, {"3 0 1e0 2", "1e0"},
             {"3 0 1.0x 2", "1.0x"}, {"3 0 .0 2", ".0"}, {"3 0 1..0 2", "1..0"}})
        EXPECT_EQ(PlyRefusal(PlyHeader + "0 0 0\n1 0 0\n0 1 0\n" + face + "\n"),
                  prefix + "13: " + Quoted(field) + " in a face record is not an integer");
    const std::string coloured = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
                                 "property uchar red\nproperty uchar green\nproperty uchar blue\nelement face 1\n"
                                 "property list uchar int vertex_indices\nend_header\n";
    const ImportOutcome plain = PlyImport(coloured + "0 0 0 255 0 7\n1 0 0 0 255 7\n0 1 0 0 0 255\n3 0 1 2\n");
    ASSERT_EQ(plain.refusal, "");
    EXPECT_EQ(PlyImport(coloured + "0 0 0 255.0 0.000 7.\n1 0 0 -0.0 255.00 7\n0 1 0 0 +0.0 255.0\n3.0 0 1.000 2.\n"), plain);
    EXPECT_EQ(PlyRefusal("ply\nformat ascii 1.0\nelement vertex 3x\nend_header\n"),
              "Invalid PLY file 'test.ply': an element line needs a name and a record count");

    // The line is counted in the file, blank lines too, however the body is read: in chunks on
    // several threads, or record by record when an element has no properties.
    std::string body;
    for (int v = 0; v < 300; ++v) {
        if (v % 7 == 0) body += "\n";
        body.append(std::to_string(v)).append(v == 250 ? " 0 0,5\n" : " 0 0\n");
    }
    const std::string many = "ply\nformat ascii 1.0\nelement vertex 300\nproperty float x\nproperty float y\nproperty float z\n"
                             "element face 0\nproperty list uchar int vertex_indices\nend_header\n";
    const std::string expected = prefix + std::to_string(9 + 250 + 250 / 7 + 2) + ": '0,5' in a vertex record is not a number";
    for (const unsigned workers : {1u, 3u})
        for (const size_t chunk : {size_t(16), size_t(100), DefaultChunkBytes})
            EXPECT_EQ(PlyRefusal(many + body, NeedNormals, workers, chunk), expected) << workers << " " << chunk;
    const std::string serial = "ply\nformat ascii 1.0\nelement marker 0\nelement vertex 3\nproperty float x\nproperty float y\n"
                               "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n";
    EXPECT_EQ(PlyRefusal(serial + "0 0 0\n\n1 0 0\n0 1. 0x\n" + PlyFace), prefix + "14: '0x' in a vertex record is not a number");
}

TEST(PlyNumberFields, RealColoursAreFiniteAndNormalsThatAreNotAreBuiltFromTheFaces) {
    const std::string header = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
                               "property float nx\nproperty float ny\nproperty float nz\nproperty float red\nproperty float green\n"
                               "property float blue\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n";
    const std::string fine = "0 0 0 0 0 1 1 1 1\n", face = "3 0 1 2\n";
    EXPECT_EQ(PlyRefusal(header + fine + fine + fine + face), "");
    for (const int needs : {0, int(NeedNormals)})
        EXPECT_EQ(PlyRefusal(header + fine + fine + "0 1 0 0 0 1 1 inf 1\n" + face, needs),
                  "Invalid PLY file 'test.ply': vertex 2 has a colour that is not a finite number");

    // A tilted quad of four vertices; its normals, when the file has them, are all of one kind.
    const auto quad = [](const std::vector<std::string>& normals) {
        std::string text = "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n";
        if (!normals.empty()) text += "property float nx\nproperty float ny\nproperty float nz\n";
        text += "element face 1\nproperty list uchar int vertex_indices\nend_header\n";
        const char* positions[4] = {"0 0 0", "1 0 0.25", "1 1 0", "0 1 0.5"};
        for (size_t v = 0; v < 4; ++v) text += std::string(positions[v]) + (normals.empty() ? "" : " " + normals[v]) + "\n";
        return text + "4 0 1 2 3\n";
    };
    const ImportOutcome none = PlyImport(quad({}));
    ASSERT_EQ(none.refusal, "");
    ASSERT_EQ(none.normals.size(), 4u);
    // Every spelling of a normal that is not finite gives the normals of the file without any.
    const ImportOutcome nan = PlyImport(quad({"nan nan nan", "0 -inf 0", "1e39 0 1", "0 0 -nan"}));
    EXPECT_EQ(nan.normals, none.normals);
    EXPECT_EQ(NormalLines(nan.printed), "Warning: 4 normals in 'test.ply' are not finite numbers: built from the faces instead\n");
    // Among usable ones only that vertex's is built.
    const ImportOutcome mixed = PlyImport(quad({"0 0 1", "0 0 1", "nan 0 1", "0 0 1"}));
    EXPECT_EQ(mixed.normals, (std::vector<Vec3>{{0, 0, 1}, {0, 0, 1}, none.normals[2], {0, 0, 1}}));
    EXPECT_EQ(NormalLines(mixed.printed), "Warning: 1 normal in 'test.ply' is not a finite number: built from the faces instead\n");
    // A vertex that no face uses has no normal to build from the faces: the others stay as they
    // are, and none is reported.
    std::string unused = quad({"0 0 1", "0 0 1", "0 0 1", "0 0 1"});
    const ImportOutcome usable = PlyImport(unused);
    unused.replace(unused.find("vertex 4"), 8, "vertex 5");
    unused.insert(unused.find("4 0 1 2 3"), "5 5 5 nan nan nan\n");
    const ImportOutcome beside = PlyImport(unused);
    EXPECT_EQ(beside.refusal, "");
    EXPECT_EQ(std::vector<Vec3>(beside.normals.begin(), beside.normals.begin() + 4), usable.normals);
    EXPECT_EQ(NormalLines(beside.printed), "");

    // Binary NaN normals as well.
    std::string binary = "ply\nformat binary_little_endian 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
                         "property float z\nproperty float nx\nproperty float ny\nproperty float nz\nelement face 1\n"
                         "property list uchar int vertex_indices\nend_header\n";
    const float qnan = std::numeric_limits<float>::quiet_NaN();
    const float vertices[4][6] = {{0, 0, 0, qnan, qnan, qnan}, {1, 0, 0.25f, qnan, qnan, qnan}, {1, 1, 0, qnan, qnan, qnan},
                                  {0, 1, 0.5f, qnan, qnan, qnan}};
    binary.append(reinterpret_cast<const char*>(vertices), sizeof vertices);
    const unsigned char record[17] = {4, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
    binary.append(reinterpret_cast<const char*>(record), sizeof record);
    EXPECT_EQ(PlyImport(binary).normals, none.normals);
}

TEST(QuotedFileText, ControlBytesAreEscapedAndTheMessageGoesOnToItsEnd) {
    using namespace std::string_literals;
    // Bytes below 0x20 and 0x7f become \xNN; other text, UTF-8 too, stays as it is.
    EXPECT_EQ(QuotedText("4\0"s), "'4\\x00'");
    EXPECT_EQ(QuotedText("a\tb\r\n\x1f\x7f \xc3\xa9~"), "'a\\x09b\\x0d\\x0a\\x1f\\x7f \xc3\xa9~'");
    EXPECT_EQ(EscapedText("vertex\x01"), "vertex\\x01");

    // A last face line that ends in a NUL byte, as both OBJ readers read it.
    const std::string quad = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n# quad\nf 1 2 3 4\0"s;
    EXPECT_EQ(HighPolyRefusal(quad), "Invalid OBJ file 'test.obj': line 6: '4\\x00' is not a number");
    EXPECT_NE(LowPolyRefusal(quad).find(": '4\\x00' is not a number on line 6"), std::string::npos) << LowPolyRefusal(quad);
    // An escape sequence reaches no terminal as one.
    EXPECT_NE(LowPolyRefusal(Triangle + "f 1 2 3\x1b[2J\n").find(": '3\\x1b[2J' is not a number on line 8"), std::string::npos);

    // PLY words, and the element name a record message shows.
    EXPECT_EQ(PlyRefusal(PlyHeader + "0 0 0\n1\0 0 0\n0 1 0\n"s + PlyFace),
              "Invalid PLY file 'test.ply': line 11: '1\\x00' in a vertex record is not a number");
    std::string marked = PlyHeader;
    marked.insert(marked.find("element vertex"), "element mark\x02 1\nproperty int m\n");
    EXPECT_EQ(PlyRefusal(marked + "x\n0 0 0\n1 0 0\n0 1 0\n" + PlyFace),
              "Invalid PLY file 'test.ply': line 12: 'x' in a mark\\x02 record is not an integer");
}
