// Writes seed inputs for the fuzz targets with the program's own writers:
//   orvanti_fuzz_seeds <folder>
// makes <folder>/<kind>/ for every "seeds-from: <kind>" of a target.
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <vector>
#include <zlib.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "core/buffer/DataBlockWriter.h"
#include "core/buffer/DataTrack.h"
#include "core/buffer/DoubleBuffer.h"
#include "core/buffer/PoseBuffer.h"
#include "core/buffer/TextBuffer.h"
#include "core/camera/CameraBase.h"
#include "core/image/ImageBuffer.h"
#include "core/stream/VellimOStream.h"
#include "io/calibration/CalibrationFile.h"
#include "io/shot/FileSystemDatabase.h"
#include "io/video/CompressedBayer.h"
#include "io/video/VideoWriter.h"
#include "io/video/Zpng.h"
#include "platform/fbx/FbxDocument.h"
#include "platform/fbx/FbxFormat.h"
#ifdef ORVANTI_FUZZ_FIXTURE_SHOT
#include "FixtureShot.h"
#endif

namespace {

// Set once, in main, before the first call of folder or put, which build each path from it. The
// calibration dispatch seeds and the fixture shot read it as well.
std::string root;

std::string folder(const std::string& kind) {
    // With root "out", the kind "calib" gives "out/calib". The result of mkdir is ignored, so a
    // second call for the same kind finds the folder there and returns the same path. mkdir makes
    // one level, so root must exist by then.
    const std::string d = root + "/" + kind;
    ::mkdir(d.c_str(), 0755);
    return d;
}

// Writes one seed, replacing a file of the same name. A prefix from 0 to 255 goes out as a single
// byte ahead of the payload; -1, the default, leaves it out. Zero is a real choice for a target,
// hence the test for >= 0 instead of non-zero.
void put(const std::string& kind, const std::string& name, const std::vector<uint8_t>& bytes, int prefix = -1) {
    std::ofstream out(folder(kind) + "/" + name, std::ios::binary);
    if (prefix >= 0) out.put(char(prefix));
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Reads through stream buffer iterators, which keep white space and NUL bytes as they are. A file
// that can't be opened gives an empty vector, and put would then write a seed holding at most its
// prefix byte.
std::vector<uint8_t> bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> textBytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Packs a synthetic w x h image at quality 80; sub is one of TurboJPEG's TJSAMP values. The pixel
// bytes climb by 7 and wrap at 256, so byte 37 is 259 - 256 = 3.
std::vector<uint8_t> jpeg(int w, int h, int sub) {
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 7);
    tjhandle tj = tjInitCompress();
    // A null pointer with size 0 makes tjCompress2 allocate the output itself. That memory belongs
    // to TurboJPEG, so it is copied into b before tjFree releases it.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, rgb.data(), w, w * 3, h, TJPF_RGB, &out, &size, sub, 80, 0);
    std::vector<uint8_t> b(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    return b;
}

// A camera without a stream, holding one calibration record.
class SeedCamera : public CameraBase {
public:
    // The overrides below return constants, so the same calibration text comes out on each run.
    // The image and data getters return null and the setters drop their argument; the record
    // itself is kept by the base class through setCalibrations.
    SeedCamera() : CameraBase(0, "seed") {}
    uint64_t getUid() override { return 7; }
    Rational getFramerate() override { return {25, 1}; }
    int32_t getFrameCount() override { return 10; }
    Rational getNativeFramerate() override { return {25, 1}; }
    int32_t getWidth() override { return 64; }
    int32_t getHeight() override { return 48; }
    std::shared_ptr<ImageBuffer> getImage(const videoframe_t&, bool, int32_t, bool) override { return nullptr; }
    std::shared_ptr<Buffer> getData(const videoframe_t&, bool, int32_t, bool) override { return nullptr; }
    std::shared_ptr<ImageBuffer> getImage() override { return nullptr; }
    std::shared_ptr<Buffer> getData() override { return nullptr; }
    videoframe_t getCurrentVideoFrame() override { return videoframe_t(); }
    int32_t getCameraNumber() override { return 0; }
    void setCurrentVideoFrame(const videoframe_t&, bool) override {}
    const char* getSerial() override { return "SN1"; }
    const char* getModel() override { return "M1"; }
    void setSerial(const std::string&) override {}
    void setModel(const std::string&) override {}
};

// The callers pass a width of 32, which makes i >> 5 the row number, so the XOR varies the pattern
// from row to row. At i = 33 (row 1, column 1) the value is 429 ^ 1 = 428, stored as 172.
std::vector<uint8_t> mosaic(int w, int h) {
    std::vector<uint8_t> m(size_t(w) * h);
    for (size_t i = 0; i < m.size(); ++i) m[i] = uint8_t((i * 13) ^ (i >> 5));
    return m;
}


// A TrackingProject payload: Base64 of a big-endian length and the zlib stream.
std::string projectPayload(const std::vector<uint8_t>& bytes) {
    // compressBound gives the worst case for the zlib stream, so the buffer can be sized before
    // packing. The four bytes in front hold the unpacked length: 300 bytes are written as 0, 0, 1,
    // 44.
    uLongf packedSize = compressBound(uLong(bytes.size()));
    std::vector<uint8_t> packed(4 + packedSize);
    const uint32_t n = uint32_t(bytes.size());
    packed[0] = uint8_t(n >> 24);
    packed[1] = uint8_t(n >> 16);
    packed[2] = uint8_t(n >> 8);
    packed[3] = uint8_t(n);
    // packedSize goes in as the room available and comes back as the bytes used. The resize that
    // follows depends on the new value; without it the unused tail would be encoded too.
    compress(packed.data() + 4, &packedSize, bytes.data(), uLong(bytes.size()));
    packed.resize(4 + packedSize);
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Three bytes form a 24-bit number that is cut into four 6-bit table indices. Bytes missing
    // from the last group count as zero and their letters become '='. A lone last byte 0x4D gives
    // v = 0x4D0000, indices 19 and 16, hence "TQ==".
    for (size_t i = 0; i < packed.size(); i += 3) {
        const uint32_t v = uint32_t(packed[i]) << 16 | (i + 1 < packed.size() ? uint32_t(packed[i + 1]) << 8 : 0) |
                           (i + 2 < packed.size() ? uint32_t(packed[i + 2]) : 0);
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += i + 1 < packed.size() ? table[(v >> 6) & 63] : '=';
        out += i + 2 < packed.size() ? table[v & 63] : '=';
    }
    return out;
}

// A small skeleton scene (three bones, a mesh, a camera) through the FBX layer.
fbx::File fbxScene(bool binary) {
    // The same objects are built for both formats; the flag matters only to finish, so callers
    // pair true with writeBinary and false with writeAscii.
    fbx::DocumentBuilder b;
    b.setUnitScale(1.0);
    // Id 0 stands for the scene root. Each bone is connected to the one before it, so Hips hangs
    // off the root, Spine off Hips and Head off Spine.
    int64_t parent = 0;
    const char* names[] = {"Hips", "Spine", "Head"};
    for (int i = 0; i < 3; ++i) {
        int64_t id, a;
        fbx::Record& m = b.addObject("Model", names[i], "Model", "LimbNode", id);
        // Translations are relative to the parent: Hips sits 90 up, the next two bones 20 each
        // above their parent. The rotations about the third axis are 0, 10 and 20, so the bones
        // can be told apart after an import.
        fbx::DocumentBuilder::addVector(m, "Lcl Translation", "Lcl Translation", 0, i ? 20.0 : 90.0, 0, "A");
        fbx::DocumentBuilder::addVector(m, "Lcl Rotation", "Lcl Rotation", 0, 0, 10.0 * i, "A");
        b.addObject("NodeAttribute", names[i], "NodeAttribute", "LimbNode", a);
        b.connect(a, id);
        b.connect(id, parent);
        parent = id;
    }
    int64_t mesh, geometry, camera, cameraAttribute;
    b.addObject("Model", "Body", "Model", "Mesh", mesh);
    fbx::Record& geo = b.addObject("Geometry", "BodyShape", "Geometry", "Mesh", geometry);
    geo.add("Vertices").values = {fbx::Value::makeReals({0, 0, 0, 10, 0, 0, 10, 10, 0, 0, 10, 0})};
    // FBX marks the last corner of a polygon by storing its index complemented. ~3 is -4, so these
    // four numbers describe one quad over vertices 0, 1, 2 and 3; a plain 3 would leave the
    // polygon open.
    geo.add("PolygonVertexIndex").values = {fbx::Value::makeInts({0, 1, 2, ~3})};
    b.connect(geometry, mesh);
    b.connect(mesh, 0);
    b.addObject("Model", "Camera1", "Model", "Camera", camera);
    b.addObject("NodeAttribute", "Camera1", "NodeAttribute", "Camera", cameraAttribute);
    b.connect(cameraAttribute, camera);
    b.connect(camera, 0);
    return b.finish(binary);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    // Must come before the blocks below, since folder and put read it. The blocks also have an
    // order among themselves: the calibration dispatch seeds reuse a file that the first block
    // writes.
    root = argv[1];
    ::mkdir(root.c_str(), 0755);
    const std::string src = ORVANTI_SOURCE_DIR;

    // camera.calib through the writer.
    {
        SeedCamera cam;
        Camera c("Camera 0");
        c.setSensorSize(11.264f, 7.04f);
        CamMat3 K, R;
        K(0, 0) = 0.82f, K(1, 1) = 0.821f, K(0, 2) = 0.5f, K(1, 2) = 0.31f;
        R(0, 0) = R(1, 1) = R(2, 2) = 1;
        c.setParameters(K, R, CamVec3{100, -1800, 3500});
        for (const char* lens : {"OpenCV", "Nuke", "OptiTrack"}) {
            c.setDistortionModel(lens);
            // The model is set first, and the vector then has whatever length getDistortion
            // reports for it, so the loop fills exactly that many. The values 0.001, 0.002, 0.003
            // and so on differ, which lets a swapped coefficient show.
            std::vector<float> d = c.getDistortion();
            for (size_t i = 0; i < d.size(); ++i) d[i] = 0.001f * float(i + 1);
            c.setDistortionParameters(d);
            // The record is built from c as it stands here, so the distortion has to be in place
            // before this call and the call is repeated for each lens.
            cam.setCalibrations({{0, c}});
            VellimOStringStream out(1 << 16);
            writeCalibration(out, {&cam}, {}, true, false, true);
            put("calib", std::string("camera_") + lens + ".calib", textBytes(out.str()));
        }
    }
    // The foreign calibration fixtures, each behind the byte that picks its importer.
    const std::map<std::string, int> importers = {
        {"boujou.txt", 0},       {"bts.xml", 1},          {"two_cameras.gcalib", 3}, {"two_cameras.mayacalibration", 5},
        {"qualisys_small.qca.txt", 8}, {"edge_cases.toml", 9}, {"vicon_small.xcp", 10}};
    for (const auto& it : importers)
        put("foreign_calibration", it.first, bytesOf(src + "/tests/data/calibration/" + it.first), it.second);
    // This one has no fixture file: a single line of ten numbers, written here behind its
    // importer's byte.
    put("foreign_calibration", "lookat.txt", textBytes("0 0 0 0 0 1000 0 1 0 45\n"), 4);

    // meta.txt through the writer.
    {
        // The metadata writer opens the path itself and bypasses put, so the call of folder is
        // what creates the directory.
        const std::string path = folder("meta") + "/meta.txt";
        FileSystemDatabase::writeMetaDataFile(path, {{"Name", "walk 1"}, {"Frames", "120"}, {"Rate", "29.97"}}, false);
    }
    // The scanner's inputs: a meta.txt of a shot, and a Vicon system file.
    put("scanner_meta", "meta.txt", textBytes("Name\twalk\nStars\t3\nDurationInFrames\t120\nFramerate\t25/1\n"), 2);
    put("scanner_meta", "take.system",
        textBytes("<?xml version=\"1.0\"?>\n<ParamStore><ParamDefinitionList><ParamListGroup><ParamList>\n"
                  "<Param name=\"MeasuredFrameRate\" value=\"100\"/><Param name=\"FramesCaptured\" "
                  "value=\"1500\"/>\n</ParamList></ParamListGroup></ParamDefinitionList></ParamStore>\n"),
        3);
    // FBX scenes: the binary one without the magic and version the target adds.
    {
        std::vector<uint8_t> binary = fbx::writeBinary(fbxScene(true));
        // The size test keeps begin() + 27 inside the vector; a result with nothing after those 27
        // bytes gives no seed.
        if (binary.size() > 27) put("fbx_binary", "scene.fbx", std::vector<uint8_t>(binary.begin() + 27, binary.end()));
        put("fbx_ascii", "scene.fbx", textBytes(fbx::writeAscii(fbxScene(false))));
    }
    // Joint names as other programs write them.
    put("joint_names", "common.txt",
        textBytes("Hips\nSpine\nSpine1\nNeck\nHead\nLeftShoulder\nLeftArm\nLeftForeArm\nLeftHand\nRightUpLeg\n"
                  "RightLeg\nRightFoot\nRightToeBase"));
    // These cover a namespace ahead of a colon, a side letter between spaces, and a side letter
    // with an underscore in front in either case. The last name has no newline after it, so it
    // ends where the input ends.
    put("joint_names", "prefixed.txt",
        textBytes("mixamorig:Hips\nmixamorig:Spine\nmixamorig:LeftUpLeg\nmixamorig:LeftLeg\nmixamorig:LeftFoot\n"
                  "Bip01 L Thigh\nBip01 L Calf\nl_hand_index1\nR_Finger_Thumb_02"));
    // A TrackingProject with one track whose character comes from the test data.
    {
        const std::vector<uint8_t> skel = bytesOf(src + "/tests/data/skeleton/actor_a.skel");
        // The payload can be pasted between the tags unescaped, because the Base64 alphabet has no
        // character that is special in XML.
        put("shot_project", "one_track.proj",
            textBytes("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TrackingProject trackingFramerate=\"25/1\">\n"
                      "  <Tracks>\n    <Track name=\"Carol\">\n      <Skeleton>" +
                      projectPayload(skel) +
                      "</Skeleton>\n      <SubTracks><SubTrack skeletonColor=\"#ff7f00\"><Segments>\n"
                      "        <TrackSegment firstActiveFrame=\"2\"><PoseBuffer/></TrackSegment>\n"
                      "      </Segments></SubTrack></SubTracks>\n    </Track>\n  </Tracks>\n</TrackingProject>\n"));
    }
    // A small BVH text.
    put("bvh", "two_joints.bvh",
        textBytes("HIERARCHY\nROOT Hips\n{\n  OFFSET 0 90 0\n  CHANNELS 6 Xposition Yposition Zposition Zrotation "
                  "Xrotation Yrotation\n  JOINT Spine\n  {\n    OFFSET 0 10.5 0\n    CHANNELS 3 Zrotation Xrotation "
                  "Yrotation\n    End Site\n    {\n      OFFSET 0 20 0\n    }\n  }\n}\nMOTION\nFrames: 2\nFrame Time: "
                  "0.033333\n0 90 0 0 0 0 1.5 2.5 3.5\n1 91 0 0 5 0 1 2 3\n"));
    // MJPEG AVI through the writer.
    {
        const std::string path = folder("avi") + "/mjpeg.avi";
        VideoWriterMJPEG w(path, Rational{30, 1});
        for (int f = 0; f < 3; ++f) {
            // Each frame is one flat grey: 0, 40 and 80.
            std::vector<uint8_t> rgb(32 * 16 * 3, uint8_t(40 * f));
            w.writeImage(ImageBuffer::createFromImageData(32, 16, rgb.data(), false, 0, videoframe_t{0, f}, 0, false));
        }
        w.close(3);
        // The second file is given encoded JPEG bytes directly, and the sizes passed to writeFrame
        // must match the 32 x 16 picture made here. Its second frame is null with size 0, so the
        // file has an empty frame after a filled one; close counts both.
        const std::vector<uint8_t> j = jpeg(32, 16, TJSAMP_420);
        VideoWriterMJPEG raw(folder("avi") + "/frames.avi", Rational{25, 1});
        raw.writeFrame(j.data(), j.size(), 32, 16, JPEG);
        raw.writeFrame(nullptr, 0, 32, 16, JPEG);
        raw.close(2);
    }
    // ZPNG key and delta frames of a mosaic.
    {
        std::vector<uint8_t> a = mosaic(32, 16), b = a;
        // Flipping the lowest bit of every third byte keeps b close to a, so the delta frame has
        // small differences to encode.
        for (size_t i = 0; i < b.size(); i += 3) b[i] ^= 1;
        ZpngImage img;
        img.data = a.data();
        img.bytes = a.size();
        img.width = 32;
        img.height = 16;
        img.strideBytes = 32;
        ZpngBuffer key;
        if (zpngEncodeKey(img, key)) put("zpng", "key.zpng", std::vector<uint8_t>(key.data, key.data + key.size));
        // Only the pixel pointer changes, since b has the size and layout of a. zpngEncode takes a
        // as the earlier frame and img as the new one.
        img.data = b.data();
        ZpngBuffer delta;
        if (zpngEncode(a.data(), a.size(), img, delta))
            put("zpng", "delta.zpng", std::vector<uint8_t>(delta.data, delta.data + delta.size));
        // put has already written copies of both results, so the encoder's buffers can be released
        // here.
        zpngFreeBuffer(key);
        zpngFreeBuffer(delta);
    }
    // cBYR frames, behind the two bytes that give the fuzz target's mosaic size (32 x 16).
    {
        const std::vector<uint8_t> m = mosaic(32, 16);
        // One output buffer, sized for the largest result of a 32 x 16 mosaic, serves both rounds.
        std::vector<uint8_t> out(compressedBayerMaxSize(32, 16));
        CompressedBayerRect whole, part;
        // Left and top are even, so the rectangle starts on the same colour of the 2 x 2 Bayer
        // cell as the whole mosaic. whole keeps its default values, and the zero width later picks
        // its file name.
        part.left = 4, part.top = 2, part.width = 8, part.height = 6;
        for (const auto& r : {whole, part}) {
            const size_t n = encodeCompressedBayer(m.data(), 32, 32, 16, CBYR_GB, r, out.data(), out.size());
            std::vector<uint8_t> seed = {15, 7};
            // Just the first n bytes belong to this frame; the rest of out is unused room or left
            // over from the round before.
            seed.insert(seed.end(), out.begin(), out.begin() + long(n));
            put("cbyr", r.width ? "rect.cbyr" : "whole.cbyr", seed);
        }
    }
    // JPEG frames and a vpeg container of them.
    {
        // 17 x 9 is no multiple of the 8 x 8 JPEG block, so the last column and row of blocks are
        // partly padding. Likewise 40 is no multiple of the 16-pixel units of 4:2:0.
        const std::vector<uint8_t> a = jpeg(40, 24, TJSAMP_420), b = jpeg(40, 24, TJSAMP_GRAY), c = jpeg(17, 9, TJSAMP_444);
        put("jpeg", "a420.jpg", a);
        put("jpeg", "gray.jpg", b);
        put("jpeg", "odd444.jpg", c);
        // A 16-byte header and two 12-byte entries make 40 bytes, zero except where p32 writes. It
        // stores little-endian at fixed offsets, and the JPEG data is appended behind them
        // afterwards.
        std::vector<uint8_t> v(16 + 12 * 2, 0);
        auto p32 = [&](size_t at, uint32_t x) {
            for (int i = 0; i < 4; ++i) v[at + size_t(i)] = uint8_t(x >> (8 * i));
        };
        const float fps = 29.97f;
        uint32_t bits;
        // Copies the bit pattern of the float; a conversion to uint32_t would store 29 instead.
        std::memcpy(&bits, &fps, 4);
        p32(4, 2);
        p32(12, bits);
        // The size is at byte 8 of an entry, so the two land at 24 and 36. Both entries describe
        // the same JPEG, which is why it is appended twice.
        p32(16 + 8, uint32_t(a.size()));
        p32(16 + 12 + 8, uint32_t(a.size()));
        v.insert(v.end(), a.begin(), a.end());
        v.insert(v.end(), a.begin(), a.end());
        put("vpeg", "two.vpeg", v);
    }
    // Raw depths: a few floats of each kind the renderer distinguishes.
    {
        const float d[] = {1000.0f, -5.0f, 0.0f, 2500.5f, 1e30f};
        std::vector<uint8_t> b(sizeof d);
        std::memcpy(b.data(), d, sizeof d);
        put("raw_depth", "few.depth_f", b);
    }
    // A track file and packed buffers of several types (0xFF: keep the buffer's own id).
    {
        DataTrack t("motion");
        const int i = t.addBufferTrack(BUFFER_TYPE_POSE, "poses", Rational{50, 1}, 0);
        for (int f = 0; f < 4; ++f) {
            // The times step by 20000, which is one frame at 50 per second in microseconds, and
            // each pose lasts half of that.
            std::unique_ptr<Buffer> b = std::make_unique<PoseBuffer>(std::vector<float>{0.5f * f, 1, 2}, f * 20000, 10000);
            t.addBuffer(i, b);
        }
        // The track is consolidated after its last buffer is added and before it is serialized.
        t.consolidateAll();
        const std::string path = folder("track") + "/motion.track";
        {
            DataBlockWriter w(path);
            t.serialize(w, 0, -1);
            w.finish();
        }
        std::vector<std::unique_ptr<Buffer>> buffers;
        buffers.push_back(std::make_unique<PoseBuffer>(std::vector<float>{1, 2, 3}, 5, 1));
        buffers.push_back(std::make_unique<TextBuffer>(7, "note"));
        buffers.push_back(std::make_unique<DoubleBuffer>(9, 2.5));
        std::vector<uint8_t> rgb(4 * 2 * 3, 100);
        auto img = ImageBuffer::createFromImageData(4, 2, rgb.data(), false, 3, videoframe_t{0, 1}, 0, false);
        int k = 0;
        for (auto& b : buffers) {
            // pack writes into memory the caller provides, so the vector must have the packed size
            // before the call.
            std::vector<uint8_t> packed(b->getPackedSize());
            b->pack(packed.data(), uint32_t(packed.size()));
            put("unpack_buffer", "buffer" + std::to_string(k++), packed, 0xFF);
        }
        std::vector<uint8_t> packed(img->getPackedSize());
        img->pack(packed.data(), uint32_t(packed.size()));
        put("unpack_buffer", "image", packed, 0xFF);
    }
    // Whole FBX files for the import, behind the byte that picks triangulation.
    {
        // These keep their first 27 bytes, unlike the fbx_binary seed above, because here the seed
        // is the complete file.
        put("fbx_file", "scene_binary.fbx", fbx::writeBinary(fbxScene(true)), 1);
        put("fbx_file", "scene_ascii.fbx", textBytes(fbx::writeAscii(fbxScene(false))), 0);
    }
    // Stream ".pattern" files over the image sequences the targets make.
    const std::string pngPattern = "Pattern\timg_%04d.png\nFramerate\t25/1\nFirstImage\t0\nLastImage\t2\nSerial\t123\n";
    put("stream_pattern", "png.pattern", textBytes(pngPattern));
    put("stream_pattern", "jpg.pattern", textBytes("Pattern\timg_%04d.jpg\nFramerate\t29.97\nName\tside\n"));
    // Shot folders: "meta.txt", the stream and its timestamps, split at NUL bytes.
    const std::string shotMeta = "Name\twalk\nDurationInFrames\t3\nFramerate\t25/1\nStartOffset\t5;\nSubFrame\t1/2;\n"
                                 "Canvas\t64x48@0,0;\nCameraUids\t1a2b\ntweakedFramerate\t25/1;\n";
    // Three lines, to agree with images 0 to 2 of pngPattern and the DurationInFrames of 3 in
    // shotMeta. Change one and the others have to follow.
    const std::string timestamps = "0;0\n40000;1\n80000;2\n";
    // The two seeds have the same content and differ in their first byte alone, so the target
    // takes both of its paths over one shot.
    for (int fromTimestamps = 0; fromTimestamps < 2; ++fromTimestamps) {
        std::vector<uint8_t> b = textBytes(shotMeta);
        // The texts hold no NUL themselves, so this byte separates them clearly. The order is
        // metadata, pattern, timestamps.
        b.push_back(0);
        const std::vector<uint8_t> pattern = textBytes(pngPattern), stamps = textBytes(timestamps);
        b.insert(b.end(), pattern.begin(), pattern.end());
        b.push_back(0);
        b.insert(b.end(), stamps.begin(), stamps.end());
        put("shot_folder", "shot" + std::to_string(fromTimestamps), b, fromTimestamps);
    }
    // Images of the formats the sequence loaders hand to OpenCV, behind the
    // byte that picks the extension.
    {
        cv::Mat colour(12, 20, CV_8UC3), grey(12, 20, CV_8UC1);
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 20; ++x) {
                // The largest values are 19 * 12 = 228, 11 * 20 = 220 and 19 * 11 = 209, so
                // nothing wraps and the picture is a smooth gradient.
                colour.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x * 12), uchar(y * 20), uchar(x * y));
                grey.at<uchar>(y, x) = uchar(x * 7 + y);
            }
        const char* extensions[] = {".png", ".jpg", ".bmp", ".tif", ".pgm", ".ppm", ".webp"};
        for (int k = 0; k < 7; ++k) {
            std::vector<uint8_t> bytes;
            try {
                // A codec that OpenCV was built without shows up as false or as an exception;
                // either way that format is skipped. k still counts it, so the later prefixes keep
                // their meaning. Index 4 is ".pgm", which holds one channel and gets the grey
                // picture.
                if (!cv::imencode(extensions[k], k == 4 ? grey : colour, bytes)) continue;
            } catch (const cv::Exception&) {
                continue;
            }
            put("images", std::string("image") + extensions[k], bytes, k);
        }
        // Formats OpenCV tells from their first bytes whatever the name, and
        // a JPEG and a PNG whose headers claim 28160 x 16129 pixels.
        const char* more[] = {".pfm", ".hdr", ".ras", ".jp2", ".pam", ".pbm"};
        for (int k = 0; k < 6; ++k) {
            cv::Mat image = colour;
            // ".pfm" and ".hdr" store floats, so the bytes are scaled to 0..1. image shares its
            // pixels with colour until here; the change of type makes convertTo allocate new ones,
            // leaving colour as it was for the later formats.
            if (k < 2) colour.convertTo(image, CV_32FC3, 1.0 / 255);
            if (k == 5) image = grey;
            std::vector<uint8_t> bytes;
            try {
                if (!cv::imencode(more[k], image, bytes)) continue;
            } catch (const cv::Exception&) {
                continue;
            }
            put("images", std::string("image") + more[k], bytes, k % 7);
        }
        std::vector<uint8_t> jpeg, png;
        if (cv::imencode(".jpg", colour, jpeg) && cv::imencode(".png", colour, png)) {
            // Starts behind the two-byte start marker and stops while i + 8 is still inside the
            // data, the furthest byte written below.
            for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
                if (jpeg[i] != 0xFF || jpeg[i + 1] != 0xC0) continue;
                // After the marker FF C0 come two bytes of length and one of precision, then
                // height and width, high byte first. 0x3F01 is 16129 and 0x6E00 is 28160. The
                // compressed picture stays 20 x 12.
                jpeg[i + 5] = 0x3F, jpeg[i + 6] = 0x01, jpeg[i + 7] = 0x6E, jpeg[i + 8] = 0x00;
                put("images", "claims_28160x16129.jpg", jpeg, 0);
                break;
            }
            if (png.size() > 33) {
                // PNG puts width before height, the reverse of JPEG. They start at byte 16, after
                // the 8-byte signature and the length and type of the header chunk.
                const uint8_t claim[8] = {0, 0, 0x6E, 0, 0, 0, 0x3F, 0x01};
                for (size_t b = 0; b < 8; ++b) png[16 + b] = claim[b];
                // The checksum covers the chunk's type and its 13 data bytes, 17 from byte 12 on.
                // It has to be recomputed after the edit, or a decoder that checks it would stop
                // there before using the claimed size. It is stored at 29 to 32, hence the test
                // for more than 33 bytes.
                const uLong crc = crc32(0, png.data() + 12, 17);
                for (size_t b = 0; b < 4; ++b) png[29 + b] = uint8_t(crc >> (24 - 8 * b));
                put("images", "claims_28160x16129.png", png, 0);
            }
        }
    }
    // The calibration dispatch: the CSV set joined at NUL bytes (name 0), the
    // system's own file (name 1) and the foreign fixtures under their names.
    {
        std::vector<uint8_t> set;
        for (const char* part : {"camera_extrinsic.csv", "camera_intrinsic.csv", "camera_distortion.csv", "sensor_size.txt"}) {
            // The separator goes in front of each part but the first, so the set does not end in a
            // NUL.
            if (!set.empty()) set.push_back(0);
            const std::vector<uint8_t> b = bytesOf(src + "/tests/data/calibration/csv/" + part);
            set.insert(set.end(), b.begin(), b.end());
        }
        put("calibration_dispatch", "csv_set", set, 0);
        // Reads back what the lens loop at the top of main wrote, so that block must have run
        // first.
        put("calibration_dispatch", "camera.calib", bytesOf(root + "/calib/camera_OpenCV.calib"), 1);
        // These numbers pick a file name and are not those of importers above: "boujou.txt" is 0
        // there and 2 here.
        const std::map<std::string, int> names = {{"qualisys_small.qca.txt", 2}, {"boujou.txt", 2}, {"bts.xml", 3},
                                                  {"edge_cases.toml", 6},        {"vicon_small.xcp", 7},
                                                  {"two_cameras.gcalib", 8},     {"two_cameras.mayacalibration", 10}};
        for (const auto& it : names)
            put("calibration_dispatch", it.first, bytesOf(src + "/tests/data/calibration/" + it.first), it.second);
    }
    // Start-up options, one per line.
    put("command_line", "options.txt",
        textBytes("--logLevel=3\n--noCuda\n--clock=ptp2\n--maxLogCount=500\n--cudaImageProcessing=1\n"
                  "--debugDir=/tmp/x\n--aiTest=a\n--clock=monotonic\n"));
    // Answers of the update check.
    put("update_answer", "newer.txt", textBytes("268 https://example.invalid/download"));
    put("update_answer", "same.txt", textBytes("267"));
    put("update_answer", "missing.txt", textBytes("version not found"));
    // A settings INI of the groups the store keeps.
    put("settings_ini", "settings.ini",
        textBytes("[General]\ntheme=dark\n\n[recording]\nframerateFromTimestamps=true\n\n[internet]\n"
                  "updateEndpoint=https://example.invalid/latest\n\n[devices]\nclock=2\n\n[directories]\n"
                  "projects=/tmp/projects\n"));
    // An interrupted save as the next open meets it: an actor's set record, a
    // restore point's record, a temporary name and a whole-shot save's record,
    // apart at NUL bytes.
    {
        // The NULs are added as single characters because one inside a literal would end the text
        // there. The first piece is a std::string so that + joins text from the start, and
        // textBytes copies by length, which keeps the NULs.
        std::string in = std::string("actor file set v2\nmissing bob.skel\nend\n") + '\0' + "restore point v2\nend\n" +
                         '\0' + "bob.skel.tmp1-1-00000000_4" + '\0' +
                         "shot save v1\nfile missing bob.skel\nmeta set Stars\t5\nmeta default Time\t2026-01-01 "
                         "10:00:00\nmeta remove Comment\nend\n";
        put("interrupted_saves", "save.bin", textBytes(in));
        // A restore point of an earlier version whose record lists no file,
        // beside a user's folder and file whose names only look like ours.
        const std::string user = std::string("actor file set v2\nmissing bob.skel\nend\n") + '\0' +
                                 "restore point v1\nend\n" + '\0' + "take.tmp77777_2/\ntake.tmp77777_3" + '\0' +
                                 "shot save v1\nend\n";
        put("interrupted_saves", "user_names.bin", textBytes(user));
    }
    // Annotation lines as the shot writer lays them out.
    put("shot_annotations", "lines.txt", textBytes("0\tstart of walk\t3\n12\theel strike\n40\tturn\t10\n"));
#ifdef ORVANTI_FUZZ_FIXTURE_SHOT
    // A small recorded shot through the program's writers: its meta.txt, actor
    // motion, annotations, device tracks and stream.
    {
        const std::string dir = root + "/fixture_shot";
        FixtureShotOptions o;
        o.frames = 3;
        o.cameras = 1;
        o.width = 64;
        o.height = 48;
        o.withBackgrounds = false;
        FixtureShotTruth truth;
        std::string error;
        // A failure here is reported but does not change the exit status, since the seeds written
        // so far are usable without the fixture.
        if (!makeFixtureShot(dir, src + "/resources/Ravarid/data", truth, error, o)) {
            std::fprintf(stderr, "orvanti_fuzz_seeds: no fixture shot: %s\n", error.c_str());
        } else {
            // A shot saved without edits: its calibration, an actor's motion and
            // metadata and the annotations, each behind its length.
            {
                std::vector<uint8_t> seed;
                std::string actor;
                if (!truth.actors.empty()) actor = truth.directory + "/" + truth.actors.front().file;
                for (const std::string& path : {truth.directory + "/camera.calib", actor + ".motion", actor + ".meta",
                                                truth.directory + "/annotations.txt"}) {
                    const std::vector<uint8_t> part = bytesOf(path);
                    // The length is little-endian: 300 bytes are announced as 44, 1, 0, 0. An
                    // unreadable file still adds four zero bytes, so the parts after it keep their
                    // position.
                    for (int k = 0; k < 4; ++k) seed.push_back(uint8_t(part.size() >> (8 * k)));
                    seed.insert(seed.end(), part.begin(), part.end());
                }
                put("shot_save_unchanged", "fixture", seed);
            }
            const std::map<std::string, int> devices = {
                {"forcePlate.data", 0}, {"adBoard.data", 1}, {"imu.data", 2}, {"emg.data", 3}, {"arTag.data", 4}};
            if (DIR* d = ::opendir(truth.directory.c_str())) {
                // The listing includes "." and ".." and files of other kinds; they match no branch
                // and are passed over.
                while (const dirent* e = ::readdir(d)) {
                    const std::string name = e->d_name, path = truth.directory + "/" + name;
                    auto ends = [&](const char* tail) {
                        const size_t n = std::strlen(tail);
                        // The length is tested first because name.size() - n would wrap for a name
                        // shorter than the tail.
                        return name.size() >= n && name.compare(name.size() - n, n, tail) == 0;
                    };
                    if (name == "meta.txt") {
                        put("meta", "fixture_meta.txt", bytesOf(path));
                        // The recorded metadata serves a second time as a shot folder, joined to
                        // the pattern text. There is no timestamps part, and the prefix is 0, as
                        // for "shot0".
                        std::vector<uint8_t> b = bytesOf(path);
                        b.push_back(0);
                        const std::vector<uint8_t> pattern = textBytes(pngPattern);
                        b.insert(b.end(), pattern.begin(), pattern.end());
                        put("shot_folder", "fixture", b, 0);
                    } else if (name == "annotations.txt") {
                        put("shot_annotations", name, bytesOf(path));
                    } else if (ends(".motion")) {
                        put("shot_motion", name, bytesOf(path));
                    } else if (devices.count(name)) {
                        put("shot_devices", name, bytesOf(path), devices.at(name));
                    } else if (ends(".avi")) {
                        put("video", name, bytesOf(path), 5);
                    }
                }
                ::closedir(d);
            }
        }
    }
#endif
    return 0;
}
