// The exported plug-in interface seen as a plug-in sees it: the header as
// plain C, the executable's export list, the records read back by a Python
// reader written from their layout, the maths against scipy, the settings,
// the scene queries and commands on the fixture shot, and hostile calls.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QMainWindow>
#include <QMenuBar>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <regex>
#include <shared_mutex>
#include <set>
#include <sstream>
#include <thread>

#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "core/histogram_textures/HistogramClassifiers.h"
#include "core/image/ImageBuffer.h"
#include "core/mesh/Character.h"
#include "core/mesh/MeshBuffer.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "io/video/LiveCameraDevice.h"
#include "io/video/StreamManager.h"
#include "io/video/VideoLoader.h"
#include "mainwindow/PanelRegistry.h"
#include "mainwindow/Recorder.h"
#include "orvanti/Orvanti.h"
#include "plugininterface/PluginInterface.h"
#include "plugininterface/PluginLoader.h"
#include "testpaths.h"
#include "ui/pulse/MainWindowSupport_testutil.h"
#include "ui/pulse/PulseTestSupport.h"
#include "ui/pulse/plugininterface/PluginTestSupport_testutil.h"

#include <opencv2/core.hpp>

namespace {

using plugin_test::RETARGETED_ID;
using plugin_test::scene;

// ---- log capture

std::mutex logMutex;
// Points into the one LogCapture now alive, or is null when no capture runs, and captureLine then
// drops the line. Read and written under logMutex alone. There is one slot, so captures cannot be
// nested: an inner one would take over the outer one's lines and leave null behind when it ends.
std::vector<std::string>* logLines = nullptr;
// Runs on whichever thread writes a log line, hence the lock. Lines with a level number above
// LOG_NOTE are skipped, so a count of 0 in a test says nothing about those levels.
void captureLine(int level, const std::string& text) {
    if (level > LOG_NOTE) return;
    std::lock_guard<std::mutex> l(logMutex);
    if (logLines) logLines->push_back(text);
}
// Collects the log lines written during its lifetime; a test opens one right before the calls
// whose lines it counts, so earlier lines do not disturb the numbers. Create it on the stack and
// keep it in place: logLines holds the address of its member.
struct LogCapture {
    std::vector<std::string> lines;
    LogCapture() {
        // Raised so that a cap on the number of lines does not distort the counts. The destructor
        // does not put the old value back, so it stays raised for the tests that follow.
        maxLogCount = 1000000;
        std::lock_guard<std::mutex> l(logMutex);
        logLines = &lines;
        addLogCallback(captureLine);
    }
    ~LogCapture() {
        // The callback goes first, without holding logMutex, and the pointer is cleared afterwards
        // under it. A line still being written by another thread then either ends up in the vector
        // before it is destroyed or finds null.
        removeLogCallback(captureLine);
        std::lock_guard<std::mutex> l(logMutex);
        logLines = nullptr;
    }
    // Counts lines that contain the text, not occurrences: a line holding it twice adds 1. The
    // comparison is case-sensitive and plain, without patterns. The lock is needed because worker
    // threads and queued calls may still add lines while a test polls this.
    int count(const std::string& text) {
        std::lock_guard<std::mutex> l(logMutex);
        int n = 0;
        for (const std::string& s : lines) n += s.find(text) != std::string::npos;
        return n;
    }
};

// Runs a shell command and returns its standard output; a caller that wants the error text as well
// has to put 2>&1 into the command. The status is the raw wait status of pclose, not the exit
// code: on Linux exit code 1 arrives as 256, so compare it with 0 and nothing else.
std::string run(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    const int rc = ::pclose(p);
    if (status) *status = rc;
    return out;
}

// Probes the same fixed interpreter path that the maths test later starts, so a different python3
// on the PATH cannot make the answer wrong. Importing both modules is the check; their absence
// gives a non-zero status.
bool havePython() { return std::system("/usr/bin/python3 -c 'import numpy, scipy' >/dev/null 2>&1") == 0; }

std::string headerPath() { return orvanti_test::sourceDir() + "/lib/include/orvanti/PluginExports.h"; }

// The export names of the header with the section each stands in.
std::map<std::string, std::string> headerExports() {
    // Reads the header as text, line by line, so a declaration is found when ORVANTI_API starts
    // the line and the name with its opening bracket stands on that same line. A declaration
    // wrapped before its name would be missed, and the export test would then report that name as
    // undeclared.
    std::ifstream f(headerPath());
    std::map<std::string, std::string> names;
    std::string line, section;
    // The lazy part stops at the first word that starts with pulse and is directly followed by a
    // bracket: "ORVANTI_API void pulseX(" gives pulseX. A type name before it does not match, as
    // no bracket follows it.
    const std::regex exportLine("^ORVANTI_API .*?(pulse[A-Za-z0-9_]+)\\(");
    const std::regex sectionLine("^/\\* ---- (.*?)( \\(|$| \\*/)");
    std::smatch m;
    while (std::getline(f, line)) {
        // The section is remembered until the next section line, so each export gets the last
        // title above it, or an empty one before the first title. The tests here compare the names
        // and do not look at the sections.
        if (std::regex_search(line, m, sectionLine)) section = m[1];
        if (std::regex_search(line, m, exportLine)) names[m[1]] = section;
    }
    return names;
}

// ---- the header and the export list

TEST(PluginExports, HeaderCompilesAsPlainC99) {
    if (std::system("gcc --version >/dev/null 2>&1") != 0) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "gcc is not available";
    // The process id in the name keeps test processes that run at the same time out of each
    // other's directories.
    const auto dir = std::filesystem::temp_directory_path() / ("orvanti_c99_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string source = (dir / "plugin.c").string();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before gcc opens it. The little plug-in takes a function pointer, a record, a descriptor and
    // a maths call, so the types have to work in C and not merely parse. Its casts to void keep
    // unused names from becoming errors under -Werror.
    std::ofstream(source) << "#include \"orvanti/Orvanti.h\"\n"
                             "static void onPose(OrvantiPose* p, int32_t q) { (void)p; (void)q; }\n"
                             "int main(void) {\n"
                             "    OrvantiActor* a = pulseGetActor(1, 0);\n"
                             "    OrvantiPoseCallback cb = onPose;\n"
                             "    PluginDescriptor d;\n"
                             "    float m[16], e[3] = {0, 90, 0};\n"
                             "    (void)cb; (void)d; pulseEulerToMatrix(e, m);\n"
                             "    return a ? a->numJoints : 0;\n"
                             "}\n";
    int status = 0;
    // With -pedantic and -Werror any construct outside C99 in the header fails the run.
    // -fsyntax-only checks without producing an object file or linking, so the pulse functions
    // need no definition here. The diagnostics come back through 2>&1 and are shown when the
    // status is not 0.
    const std::string out = run("gcc -std=c99 -pedantic -Wall -Wextra -Werror -fsyntax-only -I'" +
                                    orvanti_test::sourceDir() + "/lib/include' '" + source + "' 2>&1",
                                &status);
    std::filesystem::remove_all(dir);
    EXPECT_EQ(status, 0) << out;
}

// A part of a function that the compiler split off or specialised
// ("pulseGetFrame.cold", "pulseSeek.part.0", "pulseStep.isra.0.constprop.1"):
// a local piece of a real symbol, never one of the program's own functions.
bool compilerMadePart(const std::string& name) {
    // A name without a dot, then one or more of the known endings, to the end of the text. So
    // ".part.0.cold" passes as two endings, ".part" fails for want of its number, and a dotted
    // name with an unknown ending still counts as a symbol that has to be exported. Static, so the
    // pattern is built once for the many symbols of the executable.
    static const std::regex suffixes(R"(^[^.]+(\.(cold|part\.[0-9]+|isra\.[0-9]+|constprop\.[0-9]+))+$)");
    return std::regex_match(name, suffixes);
}

TEST(PluginExports, CompilerMadePartsAreToldFromRealSymbols) {
    // The false rows are the near misses: no ending at all, an ending without its number, an
    // unknown ending, and a known ending followed by something else. Should the pattern become too
    // generous, a real function could drop out of the export check unnoticed, which these rows
    // prevent.
    const struct {
        const char* name;
        bool part;
    } cases[] = {{"pulseGetFrame", false},         {"pulseGetFrame.cold", true},
                 {"pulseSeek.part.0", true},        {"pulseStep.isra.0", true},
                 {"pulseStep.constprop.12", true},  {"pulseStep.isra.0.constprop.1", true},
                 {"pulseSeek.part.0.cold", true},   {"pulseSeek.part", false},
                 {"pulseSeek.local", false},        {"pulseSeek.cold.x", false}};
    for (const auto& c : cases) EXPECT_EQ(compilerMadePart(c.name), c.part) << c.name;
}

TEST(PluginExports, ExecutableExportsExactlyTheHeaderNames) {
    if (std::system("nm --version >/dev/null 2>&1") != 0) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "nm is not available";
    const std::string exe = pulse_test::viewerExecutable();
    const auto header = headerExports();
    // Guards against a header that could not be opened or no longer fits the pattern: with an
    // empty map the loop over the declared names would pass without checking anything.
    ASSERT_GT(header.size(), 100u);
    std::set<std::string> dynamic, defined, other;
    // Reading three words at a time works because --defined-only leaves out undefined symbols,
    // whose lines have no address. One line with fewer words would shift the reading of every line
    // after it.
    std::istringstream d(run("nm -D --defined-only '" + exe + "'"));
    for (std::string addr, kind, name; d >> addr >> kind >> name;) {
        // Three groups: names starting with pulse belong to the interface, names starting with _Z
        // are mangled C++ symbols and are passed over, and whatever is left is a C symbol that has
        // to be on the short list at the end of the test.
        if (name.rfind("pulse", 0) == 0)
            dynamic.insert(name);
        else if (name.rfind("_Z", 0) != 0)
            other.insert(name);
    }
    // The full symbol table, not just the dynamic one. It is split into lines first, so an unusual
    // line spoils nothing but itself. Kind T is a global function and t a local one; a pulse
    // function of kind t is precisely one that is defined but was not made visible, and the
    // comparison below then names it.
    std::istringstream all(run("nm --defined-only '" + exe + "'"));
    for (std::string line; std::getline(all, line);) {
        std::istringstream l(line);
        std::string addr, kind, name;
        // An optimised build splits cold paths of the exported functions into
        // local pieces of their own: not functions, and not to be exported.
        if (l >> addr >> kind >> name && name.rfind("pulse", 0) == 0 && (kind == "T" || kind == "t") &&
            !compilerMadePart(name))
            defined.insert(name);
    }
    // Nothing exported that the header does not declare; everything the header
    // declares and the program defines is exported.
    for (const std::string& n : dynamic) EXPECT_TRUE(header.count(n)) << n << " is exported but not declared";
    for (const std::string& n : defined) EXPECT_TRUE(dynamic.count(n)) << n << " is defined but not exported";
    // Every export of the interface is there.
    for (const auto& entry : header) EXPECT_TRUE(dynamic.count(entry.first)) << entry.first << " is not exported";
    // No C symbol of the program's own; only the linker's markers.
    for (const std::string& n : other)
        EXPECT_TRUE(n == "_edata" || n == "_end" || n == "__bss_start" || n == "_init" || n == "_fini" ||
                    n == "_IO_stdin_used" || n.rfind("__", 0) == 0)
            << n << " is exported";
}

// ---- records read back by a reader we did not write in C++

std::string readRecord(const std::string& kind, const void* record, size_t bytes, int count = 0) {
    // Dumps the record's bytes as they lie in memory and gives the script the kind, the file, the
    // record's address in decimal and a count. Pointers inside the record are absolute addresses;
    // knowing where the record stood, they can be told as distances from its start, such as
    // jointsAt 72. The record must therefore still be at that address when the bytes are written.
    const auto path = std::filesystem::temp_directory_path() /
                      ("orvanti_record_" + kind + "_" + std::to_string(::getpid()) + ".bin");
    // As a temporary the stream closes the file at the end of the statement, so the script sees
    // all the bytes.
    std::ofstream(path, std::ios::binary).write(static_cast<const char*>(record), std::streamsize(bytes));
    const std::string script = orvanti_test::sourceDir() + "/tests/tools/plugin_records.py";
    int status = 0;
    const std::string out = run("/usr/bin/python3 '" + script + "' " + kind + " '" + path.string() + "' " +
                                    std::to_string(reinterpret_cast<uintptr_t>(record)) + " " + std::to_string(count),
                                &status);
    std::filesystem::remove(path);
    EXPECT_EQ(status, 0) << out;
    return out;
}

// A compact JSON number for comparisons with Python's json output.
std::string num(double v) {
    // Long enough for 17 significant digits with sign, point and exponent.
    char buf[64];
    // The shortest text that reads back as v, as Python prints it.
    for (int precision = 1; precision <= 17; ++precision) {
        // The precision rises until the text reads back as the same double; 17 digits are enough
        // for any finite one. For 0.25 one digit gives 0.2 and fails, two digits give 0.25. A
        // float is widened first, as Python does when it unpacks one, so 0.1f becomes
        // 0.10000000149011612 on both sides.
        std::snprintf(buf, sizeof(buf), "%.*g", precision, v);
        const bool exponent = std::strchr(buf, 'e') != nullptr;
        // Python's repr switches to an exponent below 1e-4 and from 1e16 on, while %g switches as
        // soon as the precision is too small. For 100, precision 1 and 2 print 1e+02, which reads
        // back correctly but in the wrong style, so the loop goes on to precision 3 and prints
        // 100.
        const bool pythonUsesExponent = v != 0 && (std::fabs(v) < 1e-4 || std::fabs(v) >= 1e16);
        if (std::strtod(buf, nullptr) == v && exponent == pythonUsesExponent) break;
    }
    std::string s = buf;
    // Python writes a whole float with a trailing .0, so 100 becomes 100.0. Text with a point or
    // an exponent stays as it is, and so do inf and nan, which the letter n catches.
    if (s.find_first_of(".en") == std::string::npos) s += ".0";
    return s;
}
// Tells that the piece occurs somewhere in the text, not where. Checks on bare numbers are
// therefore weaker than those that include the field name.
bool has(const std::string& json, const std::string& piece) { return json.find(piece) != std::string::npos; }

TEST(PluginRecords, APythonReaderOfTheLayoutAgrees) {
    if (std::system("/usr/bin/python3 --version >/dev/null 2>&1") != 0) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 is missing";
    auto& s = scene();
    plugininterface::resetPluginActors();
    const int id = s.actorIds.at(0);

    const OrvantiActor* actor = pulseGetActor(id, 0);
    ASSERT_NE(actor, nullptr);
    // The record is one block: 72 bytes of head, then 105 per joint, 32 per proxy and 64 per blend
    // shape, with no padding between. With 20 joints the proxies start at 72 + 105 * 20 = 2172.
    // The sizes are written as numbers on purpose of comparison: a change of the C++ structs then
    // fails here instead of changing both sides together.
    const size_t actorBytes = 72 + 105 * size_t(actor->numJoints) + 32 * size_t(actor->numProxies) +
                              64 * size_t(actor->numBlendShapes);
    std::string json = readRecord("actor", actor, actorBytes);
    EXPECT_TRUE(has(json, "\"name\": \"" + std::string(actor->name) + "\"")) << json;
    EXPECT_TRUE(has(json, "\"id\": " + std::to_string(id)));
    EXPECT_TRUE(has(json, "\"jointsAt\": 72"));
    EXPECT_TRUE(has(json, "\"proxiesAt\": " + std::to_string(72 + 105 * actor->numJoints)));
    // The last joint is checked because an error in the size of one joint adds up along the array
    // and shows most clearly at its end.
    EXPECT_TRUE(has(json, "\"name\": \"" + std::string(actor->joints[actor->numJoints - 1].name) + "\""));
    EXPECT_TRUE(has(json, "\"parent\": " + std::to_string(actor->joints[actor->numJoints - 1].parent)));
    EXPECT_TRUE(has(json, num(actor->joints[1].offset[1]))) << json.substr(0, 600);

    OrvantiPose* pose = pulseGetCurrentPose(id, 0);
    ASSERT_NE(pose, nullptr);
    // A head of 40 bytes, 24 per transform (three floats of translation, three of rotation) and 4
    // per blend shape: 20 transforms without blend shapes make 520 bytes.
    json = readRecord("pose", pose, 40 + 24 * size_t(pose->numTransforms) + 4 * size_t(pose->numBlendShapes));
    EXPECT_TRUE(has(json, "\"actor\": " + std::to_string(id)));
    EXPECT_TRUE(has(json, "\"timestamp\": 1000"));
    EXPECT_TRUE(has(json, "\"transformsAt\": 40"));
    EXPECT_TRUE(has(json, "\"reserved\": 0"));
    EXPECT_TRUE(has(json, num(pose->transforms[pose->numTransforms - 1].translation[2])));
    EXPECT_TRUE(has(json, num(pose->transforms[0].rotation[1])));
    // Poses, cameras and images are handed to the caller, who gives them back through pulseFree.
    // The actor record above is not: it stays the host's, and pulseFree refuses it.
    pulseFree(pose);

    OrvantiCamera* camera = pulseGetCamera(s.shot->cameras.at(0)->getUid(), 0);
    ASSERT_NE(camera, nullptr);
    json = readRecord("camera", camera, sizeof(OrvantiCamera));
    EXPECT_TRUE(has(json, "\"name\": \"" + std::string(camera->name) + "\""));
    EXPECT_TRUE(has(json, "\"focalLength\": " + num(camera->focalLength)));
    EXPECT_TRUE(has(json, num(camera->intrinsic[8])));
    pulseFree(camera);

    // A texture on the actor's character.
    {
        // cv::Mat takes rows before columns, so this is 5 wide and 3 high. The sides differ so
        // that a swap of width and height would show, and the first pixel differs from the rest so
        // that the start of the data and the channel order can be checked.
        cv::Mat texture(3, 5, CV_8UC3, cv::Scalar(10, 20, 30));
        texture.at<cv::Vec3b>(0, 0) = cv::Vec3b(1, 2, 3);
        auto mesh = std::make_shared<MeshBuffer>();
        mesh->textures.push_back(texture);
        // The character is replaced under the exclusive lock, as other threads may be reading the
        // actors. The block ends before pulseGetTexture is called, so the lock is no longer held
        // by then.
        std::unique_lock<VellimMutex> lock(s.shot->actorLock);
        ShotActor& a = s.shot->skeletons.at(id);
        a.character = Shot::makeCharacter(a.skeleton, mesh, "textured");
    }
    OrvantiImage* image = pulseGetTexture(id, 0);
    ASSERT_NE(image, nullptr);
    // 36 bytes of head and 5 * 3 pixels of 3 bytes, 81 in all, so the rows follow each other
    // without padding.
    json = readRecord("image", image, 36 + 5 * 3 * 3);
    EXPECT_TRUE(has(json, "\"width\": 5, \"height\": 3, \"camera\": -1, \"timestamp\": 0, \"dataAt\": 36, \"reserved\": 0"))
        << json;
    // Fourteen pixels of 10 + 20 + 30 = 60 and the first one of 1 + 2 + 3 = 6 give 846.
    EXPECT_TRUE(has(json, "\"pixelSum\": " + std::to_string(14 * 60 + 6) + ", \"firstPixel\": [1, 2, 3]")) << json;
    pulseFree(image);

    OrvantiARTag tags[2];
    std::memset(tags, 0, sizeof(tags));
    // The second tag carries the values, so the reader finds them only if it steps over the first
    // one by the right size.
    tags[1].id = 77;
    tags[1].transform.translation[2] = 12.5f;
    tags[1].transform.rotation[0] = -90;
    json = readRecord("artags", tags, sizeof(tags), 2);
    EXPECT_TRUE(has(json, "{\"id\": 77, \"transform\": {\"translation\": [0.0, 0.0, 12.5], \"rotation\": [-90.0, 0.0, 0.0]}}"))
        << json;

    PluginDescriptor descriptor;
    std::memset(&descriptor, 0, sizeof(descriptor));
    descriptor.interfaceVersion = ORVANTI_INTERFACE_VERSION;
    descriptor.dockArea = 8;
    descriptor.reservedInt2 = 1;
    // Made-up pointer values that nobody follows; they show where the two fields lie. The script
    // prints them in decimal: 0x1234 is 4660 and 0x99 is 153.
    descriptor.module = reinterpret_cast<void*>(0x1234);
    descriptor.panelHolder = reinterpret_cast<void*>(0x99);
    json = readRecord("descriptor", &descriptor, sizeof(descriptor));
    // Written as a number, so raising ORVANTI_INTERFACE_VERSION also needs a change here.
    EXPECT_TRUE(has(json, "\"interfaceVersion\": 112"));
    EXPECT_TRUE(has(json, "\"reservedInt2\": 1, \"dockArea\": 8"));
    EXPECT_TRUE(has(json, "\"module\": 4660, \"panelHolder\": 153"));
}

// ---- maths against scipy

TEST(PluginMaths, AgreesWithScipyOnRandomRotationsAndRigidTransforms) {
    if (!havePython()) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 with numpy and scipy is not available";
    // A fixed seed gives the same cases on every run, so the index shown with a failure can be
    // found again.
    std::mt19937 rng(17106);
    // rx and ry stay within 80 degrees, which keeps the random cases away from ry = 90, where the
    // angles are no longer unique. That situation gets its own two cases below, with a wider
    // tolerance.
    std::uniform_real_distribution<float> angle(-179.0f, 179.0f), small(-80.0f, 80.0f), shift(-2000, 2000);
    std::vector<std::array<float, 6>> cases;
    // The values in braces are evaluated from left to right, so the order of the draws is fixed:
    // rx, ry, rz, then the three shifts.
    for (int k = 0; k < 1000; ++k) cases.push_back({small(rng), small(rng), angle(rng), shift(rng), shift(rng), shift(rng)});
    // The gimbal branch: ry = +-90.
    cases.push_back({30, 90, 0, 0, 0, 0});
    cases.push_back({-40, -90, 0, 0, 0, 0});
    const auto dir = std::filesystem::temp_directory_path() / ("orvanti_maths_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    {
        std::ofstream f(dir / "e.txt");
        // Nine significant digits bring any float back unchanged from text, so scipy works on the
        // very angles that the interface gets.
        f.precision(9);
        for (const auto& c : cases) f << c[0] << " " << c[1] << " " << c[2] << "\n";
    }
    // Lower-case xyz in scipy means turns about the fixed axes, x first, so the matrix is Rz * Ry
    // * Rx. Each output line has 13 numbers: the matrix row by row in columns 0 to 8 and the
    // quaternion as x, y, z, w in columns 9 to 12.
    const std::string cmd = "/usr/bin/python3 -c \"import numpy as np, sys\nfrom scipy.spatial.transform import "
                            "Rotation as R\ne=np.loadtxt(sys.argv[1])\nr=R.from_euler('xyz',e,degrees=True)\n"
                            "np.savetxt(sys.argv[2],np.hstack([r.as_matrix().reshape(-1,9),r.as_quat()]),fmt='%.12f')\" '" +
                            (dir / "e.txt").string() + "' '" + (dir / "m.txt").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream r(dir / "m.txt");
    for (size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(k);
        double ref[13];
        for (double& v : ref) r >> v;
        const float e[3] = {cases[k][0], cases[k][1], cases[k][2]};
        float m[16], q[4], back[3], fromQ[3], mq[16];
        // The function returns its output pointer, which lets calls be nested. The 4x4 result is
        // stored row by row, the reference as 3x3, hence the two index formulas: row 1, column 2
        // is m[6] here and ref[5] there.
        ASSERT_EQ(pulseEulerToMatrix(e, m), m);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(m[4 * i + j], ref[3 * i + j], 1e-5);
        EXPECT_EQ(m[15], 1.0f);
        pulseEulerToQuaternion(e, q);
        // scipy: x, y, z, w; ours w, x, y, z; the sign is free.
        const double sign = (q[0] * ref[12] + q[1] * ref[9] + q[2] * ref[10] + q[3] * ref[11]) < 0 ? -1 : 1;
        // A quaternion and its negative are the same rotation. The sign of the dot product tells
        // which of the two came back, and the reference is flipped to match before the components
        // are compared.
        EXPECT_NEAR(q[0], sign * ref[12], 1e-4);
        EXPECT_NEAR(q[1], sign * ref[9], 1e-4);
        EXPECT_NEAR(q[3], sign * ref[11], 1e-4);
        // Comparing the matrix made from q brings in all four components at once, and the free
        // sign drops out.
        pulseQuaternionToMatrix(q, mq);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(mq[4 * i + j], ref[3 * i + j], 1e-4);
        // Back to angles: the same rotation (compared as matrices), and in the
        // gimbal branch rz = 0.
        pulseMatrixToEuler(m, back);
        pulseQuaternionToEuler(q, fromQ);
        float m2[16], m3[16];
        pulseEulerToMatrix(back, m2);
        pulseEulerToMatrix(fromQ, m3);
        // Close to 90 degrees the sine is almost flat: a rounding error of 1e-7 in it moves the
        // angle by about the square root of 2e-7, some 4.5e-4 radians. The two cases at exactly 90
        // therefore get 2e-3 instead of 1e-4. The comparison with == holds because those angles
        // are literals that a float stores exactly.
        const double tolerance = std::fabs(cases[k][1]) == 90 ? 2e-3 : 1e-4;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                EXPECT_NEAR(m2[4 * i + j], ref[3 * i + j], tolerance);
                EXPECT_NEAR(m3[4 * i + j], ref[3 * i + j], tolerance);
            }
        if (std::fabs(cases[k][1]) == 90) { EXPECT_EQ(back[2], 0.0f); }

        // Rigid transforms: inverse, product, point, handedness.
        OrvantiTransform t;
        std::memcpy(t.rotation, e, sizeof(e));
        t.translation[0] = cases[k][3];
        t.translation[1] = cases[k][4];
        t.translation[2] = cases[k][5];
        float T[16], inv[16], id[16], p[3] = {1, 2, 3}, tp[3], back2[3], swapped[16], twice[16];
        pulseTransformToMatrix(&t, T);
        // The translation stands in the last column, so its x part is T[3]. The unary plus hands
        // the macro a copy of the value instead of a reference to the record's field, which may
        // not be aligned for one.
        EXPECT_EQ(T[3], +t.translation[0]);
        pulseInvertMatrix(T, inv);
        pulseMatrixMatrix(T, inv, id);
        // In a 4x4 array the multiples of 5 (0, 5, 10, 15) are the diagonal. The tolerance is wide
        // because the shifts reach 2000, where neighbouring floats are already about 1.2e-4 apart,
        // and several such products are added up.
        for (int i = 0; i < 16; ++i) EXPECT_NEAR(id[i], (i % 5 == 0) ? 1.0f : 0.0f, 2e-3);
        // Expected is the reference rotation applied to (1, 2, 3) plus the translation. The three
        // different components make a transposed matrix or swapped columns visible.
        pulseMatrixVector(T, p, tp);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(tp[i], ref[3 * i] * 1 + ref[3 * i + 1] * 2 + ref[3 * i + 2] * 3 + t.translation[i], 2e-3);
        pulseMatrixVector(inv, tp, back2);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(back2[i], p[i], 2e-3);
        pulseSwapHandedness(T, swapped);
        pulseSwapHandedness(swapped, twice);
        // Exact equality: the swap just changes signs, so doing it twice has to restore every bit
        // of the value. The two lines below pin down one element that flips and one that does not.
        for (int i = 0; i < 16; ++i) EXPECT_EQ(twice[i], T[i]);
        EXPECT_EQ(swapped[1], -T[1]);
        EXPECT_EQ(swapped[5], T[5]);
    }
    std::filesystem::remove_all(dir);
    const float identity[4] = {1, 0, 0, 0};
    float zero[3];
    pulseQuaternionToEuler(identity, zero);
    for (float v : zero) EXPECT_EQ(std::fabs(v), 0.0f);
}

// ---- settings

TEST(PluginSettings, LatinOneTextsAndBufferSizes) {
    scene();
    PluginDescriptor d;
    std::memset(&d, 0, sizeof(d));
    d.name = "TestPlugin";
    char buffer[16];
    EXPECT_EQ(pulseRetrieveInt(&d, "neverStored", 7), 7);
    EXPECT_EQ(pulseRetrieveInt(&d, "neverStored", 9), 7) << "the first default was stored";
    // Read past the plug-in interface and with another default, this shows both that the first
    // retrieve wrote its default and that the descriptor's name is the group in front of the key.
    EXPECT_EQ(UiSettings::instance().getValue("TestPlugin/neverStored", 0), 7);
    EXPECT_EQ(pulseStoreDouble(&d, "ratio", 0.25), 1);
    EXPECT_EQ(pulseRetrieveDouble(&d, "ratio", 3.0), 0.25);
    EXPECT_EQ(pulseStoreInt(&d, "count", -4), 1);
    EXPECT_EQ(pulseRetrieveInt(&d, "count", 0), -4);

    struct Case {
        const char* stored;
        int32_t size;
        std::string expected;
    };
    const Case cases[] = {
        {"\xE9", 16, "\xC3\xA9"},   // Latin-1 in, UTF-8 out
        {"abcdef", 4, "abc"},        // cut to size - 1
        {"abcdef", 1, ""},           // room for the zero only
        {"\xE9", 2, "\xC3"},         // a cut inside a UTF-8 sequence is the caller's business
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(pulseStoreString(&d, "text", c.stored), 1);
        // Filled with x first, so a text that came back without its closing zero would read as
        // longer than expected.
        std::memset(buffer, 'x', sizeof(buffer));
        EXPECT_EQ(pulseRetrieveString(&d, "text", buffer, c.size, "default"), buffer);
        EXPECT_EQ(std::string(buffer), c.expected);
    }
    // A buffer of size 0 (or less) stays unwritten.
    std::memset(buffer, 'x', sizeof(buffer));
    // Opened after the fill and just before the two refused calls, so the count of 2 belongs to
    // them alone.
    LogCapture log;
    EXPECT_EQ(pulseRetrieveString(&d, "text", buffer, 0, "default"), buffer);
    EXPECT_EQ(pulseRetrieveString(&d, "text", buffer, -5, "default"), buffer);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(log.count("PluginInterface: pulseRetrieveString: buffer size is not positive"), 2);
}

// ---- scene queries and commands on the fixture shot

TEST(PluginQueries, ActorsOfTheShotAndOfTheRetargeting) {
    auto& s = scene();
    ASSERT_EQ(s.actorIds.size(), 2u);
    plugininterface::resetPluginActors();
    const int a = s.actorIds[0], b = s.actorIds[1];

    // The same record twice; a new one after the pose scale changes, and the
    // scale then doubles the offsets.
    const OrvantiActor* first = pulseGetActor(a, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(pulseGetActor(a, 0), first);
    const float unscaled = first->joints[1].offset[1];
    plugininterface::setPluginPoseScale(2.0f);
    const OrvantiActor* scaled = pulseGetActor(a, 0);
    ASSERT_NE(scaled, nullptr);
    // A changed scale produces a new record instead of altering the one already handed out. The
    // old pointer stays in the host's keeping, and the pulseFree check below relies on it still
    // being recognised.
    EXPECT_NE(scaled, first);
    EXPECT_NEAR(+scaled->joints[1].offset[1], 2 * unscaled * scaled->joints[1].scale[1], 1e-3);
    // The scale belongs to the process, not to this test, so it is put back before the offsets are
    // used anywhere else.
    plugininterface::setPluginPoseScale(1.0f);

    // pulseFree keeps the host's records, cached or retired, and logs each try.
    {
        LogCapture log;
        pulseFree(const_cast<OrvantiActor*>(first));
        pulseFree(const_cast<OrvantiActor*>(pulseGetActor(a, 0)));
        // Freeing null is accepted in silence: three calls, but just two lines.
        pulseFree(nullptr);
        EXPECT_EQ(log.count("PluginInterface: YOU ARE TRYING TO pulseFree() a OrvantiActor! DON'T!"), 2);
    }
    const OrvantiActor* record = pulseGetActor(a, 0);
    // Valid joint indexes run from 0 to numJoints - 1, so numJoints itself is the first one
    // refused.
    EXPECT_EQ(pulseMapJoint(a, record->numJoints), -1);
    EXPECT_GE(pulseMapJoint(a, 0), 0);
    EXPECT_EQ(pulseMapJoint(a, -1), -1);

    // The retargeted actor, known only to the retargeting store.
    const OrvantiActor* retargeted = pulseGetActor(RETARGETED_ID, 0);
    ASSERT_NE(retargeted, nullptr);
    EXPECT_STREQ(retargeted->name, "robo");
    OrvantiPose* pose = pulseGetCurrentPose(RETARGETED_ID, 0);
    ASSERT_NE(pose, nullptr);
    // This pose has INT64_MIN for its time, unlike the fixture actor's pose, which carries 1000.
    // Code that computes with pose times has to expect this value.
    EXPECT_EQ(+pose->timestamp, INT64_MIN);
    EXPECT_EQ(+pose->numTransforms, +retargeted->numJoints);
    pulseFree(pose);

    struct IdsCase {
        int32_t capacity;
        std::vector<int64_t> expected;
    };
    // The capacity limits how many ids are written, and the result is the number written, not the
    // number available: capacity 1 gives 1 although there are three. The shot's own actors come
    // first and the retargeted one last. The slots start at -7 so that a write past the end shows.
    for (const IdsCase& c : {IdsCase{0, {}}, IdsCase{1, {a}}, IdsCase{2, {a, b}}, IdsCase{8, {a, b, RETARGETED_ID}}}) {
        SCOPED_TRACE(c.capacity);
        int64_t ids[8] = {-7, -7, -7, -7, -7, -7, -7, -7};
        EXPECT_EQ(pulseGetActorIds(c.capacity, ids, 0), int32_t(c.expected.size()));
        for (size_t k = 0; k < 8; ++k) EXPECT_EQ(ids[k], k < c.expected.size() ? c.expected[k] : -7);
    }
    EXPECT_EQ(pulseGetNumActors(0), 3);

    // Names: the first actor has a retargeting character.
    const std::string nameA = s.shot->getSkeleton(a)->name, nameB = s.shot->getSkeleton(b)->name;
    struct NamesCase {
        int32_t capacity;
        std::vector<std::string> expected;
    };
    // A retargeting character's name follows directly after its actor's, so the places do not
    // match those of the ids: index 1 is the second actor there but the first actor's retargeted
    // name here. A capacity of 2 still ends between the two actors.
    for (const NamesCase& c : {NamesCase{1, {nameA}}, NamesCase{2, {nameA, nameA + "_retargeted"}},
                               NamesCase{8, {nameA, nameA + "_retargeted", nameB}}}) {
        SCOPED_TRACE(c.capacity);
        char storage[8][32];
        char* nameSlots[8];
        for (int k = 0; k < 8; ++k) {
            std::strcpy(storage[k], "unset");
            nameSlots[k] = storage[k];
        }
        EXPECT_EQ(pulseGetActorNames(c.capacity, nameSlots, 0), int32_t(c.expected.size()));
        for (size_t k = 0; k < 8; ++k)
            EXPECT_EQ(std::string(storage[k]), k < c.expected.size() ? c.expected[k] : "unset");
    }
}

TEST(PluginQueries, CamerasVolumeMarkersAndConstants) {
    auto& s = scene();
    const size_t n = s.shot->cameras.size();
    ASSERT_EQ(n, 2u);
    uint64_t ids[3] = {0, 0, 0};
    // Unlike the actor ids, this returns the number of cameras there are and writes nothing when
    // the array is too small. A caller can ask once for the number and again with enough room.
    EXPECT_EQ(pulseGetCameraIds(1, ids, 0), 2);
    EXPECT_EQ(ids[0], 0u) << "too small: untouched";
    EXPECT_EQ(pulseGetCameraIds(3, ids, 0), 2);
    EXPECT_EQ(ids[1], s.shot->cameras[1]->getUid());
    EXPECT_EQ(pulseGetCamera(0xdeadbeefcafeULL, 0), nullptr);

    float lo[3], hi[3];
    pulseGetTrackingVolume(lo, hi, 0);
    // The upper bound in y is the larger of 2500 and the highest camera position, and the volume
    // also has to reach down to 0 or below. The bounds are computed from the cameras here, so the
    // fixture's set-up may change without breaking the test.
    float expectedHiY = 2500;
    for (VideoLoader* c : s.shot->cameras) expectedHiY = std::max(expectedHiY, c->getCamera(-1)->getPosition().y);
    EXPECT_LE(lo[1], 0.0f);
    EXPECT_EQ(hi[1], expectedHiY);
    for (VideoLoader* c : s.shot->cameras) {
        const CamVec3 p = c->getCamera(-1)->getPosition();
        EXPECT_LE(lo[0], p.x);
        EXPECT_GE(hi[2], p.z);
    }

    // The output starts at 9 everywhere, so a call that fails but still writes would be noticed.
    OrvantiTransform t{{1, 2, 3}, {4, 5, 6}}, out{{9, 9, 9}, {9, 9, 9}};
    uint64_t value = 0;
    EXPECT_EQ(pulseGetMarkerTransform(5, 1, &out, &value), 0);
    EXPECT_EQ(+out.translation[0], 9) << "a pair never set leaves the output alone";
    EXPECT_EQ(pulseSetMarkerTransform(5, 1, &t, 77), 1);
    EXPECT_EQ(pulseGetMarkerTransform(5, 1, &out, &value), 1);
    EXPECT_EQ(+out.rotation[2], 6);
    EXPECT_EQ(value, 77u);
    EXPECT_EQ(pulseGetMarkerTransform(5, 2, &out, nullptr), 0);

    EXPECT_EQ(pulseGetFramerate(0), double(s.truth.options.frameRate.num) / double(s.truth.options.frameRate.den));
    EXPECT_STREQ(pulseGetVersion(), "Orvanti Viewer Pulse-1.0.267v Quiet Heron");
    char* status = pulseGetStatus();
    EXPECT_STREQ(status, "ok");
    // The status text is allocated for the caller and goes back through pulseFree; the version
    // text above is not freed.
    pulseFree(status);
    EXPECT_EQ(pulseGetBackgroundQuality(), 100);
    EXPECT_EQ(pulseGetCalibrationAccuracy(), -1.0f);
    EXPECT_EQ(pulseGetActorMode(s.actorIds[0], 0), 6);
    EXPECT_EQ(pulseIsTracking(1), 0);
    EXPECT_EQ(pulseIsSearching(0), 0);
    EXPECT_EQ(pulseIsSearching(1), 0) << "the track panel answers: not searching";
    EXPECT_EQ(pulseGetBrightness(0x1234), 0.0f);
    float red = -1;
    // Either output may be left out: red is overwritten, from -1 to 0, while the null pointer is
    // skipped.
    EXPECT_EQ(pulseGetWhiteBalance(0x1234, &red, nullptr), 1);
    EXPECT_EQ(red, 0.0f);
}

TEST(PluginQueries, CurrentImageOfALiveCamera) {
    scene();
    auto device = std::make_shared<LiveCameraDevice>(0, 0xABCDEF12ULL, 8, 4, Rational{30, 1});
    device->setAlive(true);
    StreamManager::instance()->addCamera(device, nullptr);
    int32_t size = -1;
    void* data = nullptr;
    // The size starts at -1, so the 0 checked next was really written by the call: a camera that
    // is known but has not delivered an image reports size 0.
    pulseGetCurrentImage(0xABCDEF12ULL, &size, &data);
    EXPECT_EQ(size, 0) << "no image yet";
    std::vector<uint8_t> rgb(8 * 4 * 3, 7);
    device->deliver(ImageBuffer::createFromImageData(8, 4, rgb.data(), false, 123, videoframe_t(), 0, false));
    pulseGetCurrentImage(0xABCDEF12ULL, &size, &data);
    ASSERT_GT(size, 0);
    ASSERT_NE(data, nullptr);
    // The bytes handed out are one packed image with its head, not bare pixels. Building an
    // ImageBuffer from them and finding the same packed size shows that nothing was cut off.
    ImageBuffer back(static_cast<const uint8_t*>(data), uint32_t(size), false);
    EXPECT_EQ(back.getPackedSize(), uint32_t(size));
    pulseFree(data);
    size = -1;
    pulseGetCurrentImage(0x1ULL, &size, &data);
    EXPECT_EQ(size, 0);
}

TEST(PluginCommands, AnnotationsPanelsAndShotNames) {
    auto& s = scene();
    const int a = s.actorIds[0];
    // Frame stamps from the track's rate: 30/1 and 30000/1001.
    struct StampCase {
        Rational rate;
        int32_t frame;
        int64_t offset;
    };
    // A stamp is frame * 1000000 * den / num in whole microseconds: 45 frames at 30/1 give
    // 1500000, and one frame at 30000/1001 gives 33366.67, cut to 33366. The second rate shows
    // that the result is cut and not rounded.
    for (const StampCase& c : {StampCase{{30, 1}, 45, 1500000}, StampCase{{30000, 1001}, 1, 33366}}) {
        SCOPED_TRACE(c.frame);
        auto shot = std::make_shared<Shot>();
        std::vector<float> zeros(size_t(s.shot->getSkeleton(a)->getNumDofs()), 0.0f);
        // The rate is set before the actor, and with it the data track, is added to the shot.
        shot->framerate = c.rate;
        const int id = shot->addSkeleton(std::make_shared<Skeleton>(*s.shot->getSkeleton(a)), zeros, ACTOR_MODE_TRACKING);
        // The annotation calls take just an actor id and look it up in the active shot, so the new
        // shot has to be the active one. The fixture shot is made active again after the loop.
        Shot::makeActive(shot);
        EXPECT_EQ(pulseAddAnnotation(id, c.frame, "first"), 0);
        // A second annotation on the same frame replaces the first and is reported as a success
        // too.
        EXPECT_EQ(pulseAddAnnotation(id, c.frame, "later"), 0);
        char* text = nullptr;
        EXPECT_EQ(pulseGetAnnotation(id, c.frame, &text), 1);
        EXPECT_STREQ(text, "later");
        pulseFree(text);
        DataTrack* track = shot->getSkeletonData(id);
        const int index = track->findTrack("Annotations");
        EXPECT_EQ(track->getFrameBuffer(index, c.frame)->timestamp, c.offset);
        EXPECT_EQ(pulseRemoveAnnotation(id, c.frame + 1), -1);
        EXPECT_EQ(pulseRemoveAnnotation(id, c.frame), 0);
        EXPECT_EQ(pulseGetAnnotation(id, c.frame, &text), 0);
        // The pointer still held the address freed above, so null here means that the call cleared
        // it when it found nothing.
        EXPECT_EQ(text, nullptr);
        EXPECT_EQ(pulseAddAnnotation(id, c.frame, "again"), 0);
        EXPECT_EQ(pulseClearAnnotations(id), 0);
        EXPECT_EQ(pulseGetAnnotation(id, c.frame, nullptr), 0);
        EXPECT_EQ(pulseAddAnnotation(99999, 1, "nobody"), -1);
        EXPECT_EQ(pulseClearAnnotations(99999), -1);
    }
    Shot::makeActive(s.shot);

    // The track panel gets its calls queued; the missing focus panel swallows
    // them. The shown shot is a recorded one without actors 3 and 5, so each
    // call reaches the panel as its warning.
    auto track = std::dynamic_pointer_cast<CWPluginTracking>(s.window->cwInterface->getPlugin("track"));
    ASSERT_TRUE(track);
    {
        LogCapture log;
        pulseDeleteActor(3);
        pulseStartTracking(5, 1.5f, 2.5f, 180.0f);
        pulseStartSearching();
        pulseSetFocusAssist(1);
        pulseStartStopFocusAssist();
        EXPECT_EQ(log.count("cannot remove skeleton 3"), 0) << "queued, not yet run";
        // Queued calls run in the order they were made. The search was the last one queued for the
        // track panel, so once its warning is there the two earlier ones must be there too and can
        // be counted at once.
        plugin_test::waitFor([&] { return log.count("cannot search in playback shot") > 0; });
        EXPECT_EQ(log.count("cannot remove skeleton 3. no such skeleton"), 1);
        EXPECT_EQ(log.count("cannot start tracking: no pose for actor 5"), 1);
    }
    {
        // Every tracking export names a slot the panel has, with its types.
        LogCapture log;
        pulseStopTracking(3);
        pulseSnapActor(0.0f, 0.0f, 1000.0f, 90.0f, "builtin", 0, 1);
        pulseRescaleActor(3);
        pulseRecolorActor(3, 1);
        pulseRecolorActor(3, 0);
        pulseSetActorHeightRange(1500.0f, 2000.0f);
        pulseDeleteActor(3);
        // Again the last queued call is the one waited for; by then the slots of all the calls
        // above have been tried.
        plugin_test::waitFor([&] { return log.count("cannot remove skeleton 3") > 0; });
        EXPECT_EQ(log.count("has no slot"), 0);
    }

    // Shot names: relative to the projects directory, or absolute unchanged;
    // with the panel there the calls are queued (0), from the GUI thread the
    // blocking frame query is refused (0).
    UiSettings::instance().defineText("directories/projects", QString());
    UiSettings::instance().setString("directories/projects", "/data/projects");
    EXPECT_EQ(pulseSetCurrentFrame(3), 0);
    {
        LogCapture log;
        // A blocking query from the GUI thread would wait for an answer that this same thread has
        // to give, so it is refused with one line instead of hanging.
        EXPECT_EQ(pulseGetCurrentFrame(), 0);
        EXPECT_EQ(log.count("PluginInterface: pulseGetCurrentFrame"), 1);
    }
    int frame = -5;
    std::thread worker([&] { frame = pulseGetCurrentFrame(); });
    std::atomic<bool> done{false};
    // The worker's query is answered by the GUI thread, which is this one. Joining the worker here
    // directly would stop the events and both would wait for ever, so a second thread joins it
    // while this one keeps running events.
    std::thread waiter([&] {
        worker.join();
        done = true;
    });
    plugin_test::waitFor([&] { return done.load(); });
    waiter.join();
    // The frame started at -5, so any value from -1 up shows that the query returned an answer.
    EXPECT_GE(frame, -1);
    char* dir = nullptr;
    pulseGetCurrentShotDirectory(&dir);
    ASSERT_NE(dir, nullptr);
    pulseFree(dir);
    pulseSetShotName("take_004");
    pulseSetShotName("/data/other/take_004");
    // Lets the two queued names run while the settings and the window are still as this test left
    // them.
    QCoreApplication::processEvents();
}

TEST(PluginCommands, WithoutTheShotPanel) {
    auto& s = scene();
    // A copy of the whole panel table, put back at the end: the later tests need the shot panel
    // again.
    auto panels = s.window->cwInterface->plugins;
    s.window->cwInterface->plugins.erase("shotManagement");
    LogCapture log;
    EXPECT_EQ(pulseSetCurrentFrame(3), -1);
    EXPECT_EQ(pulseGetCurrentFrame(), -1);
    pulseEnableShotManagementMinimalMode(1);
    pulseSwitchToPlayback(1);
    char* dir = nullptr;
    pulseGetCurrentShotDirectory(&dir);
    EXPECT_EQ(dir, nullptr);
    // The two messages differ in the case of their first letter, and the count is case-sensitive,
    // so they are checked apart.
    EXPECT_EQ(log.count("PluginInterface: cannot find shotManagement plugin"), 1);
    EXPECT_EQ(log.count("PluginInterface: Cannot find shotManagement plugin"), 1);
    s.window->cwInterface->plugins = panels;
}

// The path each shot name reaches the shot panel with: relative names under
// the projects directory, absolute ones unchanged, names that cannot name a
// shot of the project refused before any call. The projects directory moves
// elsewhere before the queued call runs, so the panel refuses every path it
// receives as outside the project and its message shows that path.
TEST(PluginCommands, ShotNamesReachTheShotPanelAsPaths) {
    auto& s = scene();
    ASSERT_TRUE(s.window->cwInterface->getPlugin("shotManagement"));
    UiSettings& settings = UiSettings::instance();
    settings.defineText("directories/projects", QString());
    const struct {
        const char* name;
        const char* handed; // the path the panel receives (as it prints it, cleaned); null: no call
        const char* refusal;
    } cases[] = {
        {"take_004", "/data/projects/take_004", nullptr},
        {"day 2/take_004", "/data/projects/day 2/take_004", nullptr},
        {"day2/../take_004", "/data/projects/take_004", nullptr},
        {"/data/projects/day2/take_004", "/data/projects/day2/take_004", nullptr},
        {"/data/other/take_004", "/data/other/take_004", nullptr},
        {"../take_004", nullptr, "PluginInterface: pulseSetShotName: shot path '../take_004' leaves the projects directory"},
        {"day2/../../etc", nullptr, "PluginInterface: pulseSetShotName: shot path 'day2/../../etc' leaves the projects directory"},
        {"..", nullptr, "PluginInterface: pulseSetShotName: shot path '..' leaves the projects directory"},
        {"", nullptr, "PluginInterface: pulseSetShotName: shot path is empty"},
        {nullptr, nullptr, "PluginInterface: pulseSetShotName: shot path is null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        // The directory is set anew for every case, since the previous round moved it. The panel's
        // message must show the path under /data/projects, which proves that a name is resolved
        // when the call is made and not when the queue gets to it.
        settings.setString("directories/projects", "/data/projects");
        LogCapture log;
        pulseSetShotName(c.name);
        settings.setString("directories/projects", "/elsewhere");
        // The call is queued: it has run once the posted events are through.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        // Adds up both kinds of line the panel may write. A sum of 1 together with the exact
        // message below rules out that the panel began to look for the shot.
        const int panelLines = log.count("ShotManagement: id:") + log.count("ShotManagement: absolute shotName");
        if (c.handed) {
            EXPECT_EQ(panelLines, 1);
            EXPECT_EQ(log.count(std::string("ShotManagement: absolute shotName: '") + c.handed +
                                "' must be inside project path: '/elsewhere/'"),
                      1);
        } else {
            EXPECT_EQ(panelLines, 0) << "refused before the panel";
        }
        // Every refused name costs exactly one line and an accepted one none, so a refusal cannot
        // be reported twice on its way.
        EXPECT_EQ(log.count("PluginInterface: pulseSetShotName"), c.refusal ? 1 : 0);
        if (c.refusal) { EXPECT_EQ(log.count(c.refusal), 1); }
    }
    settings.setString("directories/projects", "/data/projects");
}

// The shot panel switched off as a user does it, through its load setting:
// the next start has no shot panel, and its commands answer as without one.
TEST(PluginCommands, WithTheShotPanelSwitchedOffByItsLoadSetting) {
    auto& s = scene();
    // The second window registers itself as Recorder::instance when it is built, so the scene's
    // window has to be remembered and put back by hand.
    Recorder* const shown = Recorder::instance;
    ASSERT_EQ(shown, s.window.get());
    UiSettings& settings = UiSettings::instance();
    ASSERT_TRUE(settings.getBool("plugins/shotManagement-load"));
    settings.setBool("plugins/shotManagement-load", false);
    {
        std::vector<PanelRow> rows;
        // The new window is built from the shot panel's row alone, so the load setting is the one
        // thing that can keep the panel out of it.
        for (const PanelRow& row : builtinPanelRows())
            if (std::string(row.id) == "shotManagement") rows.push_back(row);
        std::unique_ptr<Recorder> off = mw_test::makeWindow(rows);
        ASSERT_EQ(Recorder::instance, off.get());
        EXPECT_FALSE(off->cwInterface->getPlugin("shotManagement")) << "not created";
        LogCapture log;
        EXPECT_EQ(pulseSetCurrentFrame(3), -1);
        EXPECT_EQ(pulseGetCurrentFrame(), -1);
        pulseEnableShotManagementMinimalMode(1);
        pulseSwitchToPlayback(1);
        pulseSetProjectDirectory("/data/projects");
        char* dir = nullptr;
        pulseGetCurrentShotDirectory(&dir);
        EXPECT_EQ(dir, nullptr);
        // One more than in the test before, which comes from the added pulseSetProjectDirectory.
        EXPECT_EQ(log.count("PluginInterface: cannot find shotManagement plugin"), 2);
        EXPECT_EQ(log.count("PluginInterface: Cannot find shotManagement plugin"), 1);
    }
    settings.setBool("plugins/shotManagement-load", true);
    // The scene's window is the one the plug-in calls reach again.
    Recorder::instance = shown;
    // 0 instead of -1 shows that the commands reach the scene's window and its panel again. The
    // queued call is then run so that it does not linger into the next test.
    EXPECT_EQ(pulseSetCurrentFrame(3), 0);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

TEST(PluginCommands, DirectCommandsFromAWorkerRunOnTheGuiThread) {
    auto& s = scene();
    Shot* live = Shot::getLiveShot();
    std::vector<float> zeros(size_t(s.shot->getSkeleton(s.actorIds[0])->getNumDofs()), 0.0f);
    const int id = live->addSkeleton(std::make_shared<Skeleton>(*s.shot->getSkeleton(s.actorIds[0])), zeros,
                                     ACTOR_MODE_TRACKING);
    // The thread can be joined at once because the rename is posted and not waited for: the call
    // returns before the name has changed. The name arrives as Latin-1, where E9 is one letter,
    // and is stored as UTF-8, C3 A9. The check reads it under the shared lock, as the actors may
    // change meanwhile.
    std::thread([id] { pulseSetActorName(id, "Ren\xE9"); }).join();
    plugin_test::waitFor([&] {
        std::shared_lock<VellimMutex> l(live->actorLock);
        return live->skeletons.at(id).skeleton->name == "Ren\xC3\xA9";
    });
    SUCCEED();

    CentralWindow* viewport = s.window->cwInterface->mainViewport();
    ASSERT_NE(viewport, nullptr);
    const uint64_t second = s.shot->cameras[1]->getUid();
    std::thread([second] { pulseSwitchToCamera(second); }).join();
    plugin_test::waitFor([&] { return viewport->cameraIndex == 1; });
    // The shown camera, asked from a worker while the GUI thread runs events.
    std::atomic<uint64_t> shown{0};
    std::atomic<bool> asked{false};
    // This call does wait for the GUI thread, so the test runs events until the answer is in and
    // joins the thread afterwards.
    std::thread asker([&] {
        shown = pulseGetCurrentCameraId();
        asked = true;
    });
    plugin_test::waitFor([&] { return asked.load(); });
    asker.join();
    EXPECT_EQ(shown.load(), second);
    LogCapture log;
    // On the GUI thread the command runs at once, so its line can be counted without waiting. The
    // same goes for the menu bar further down, which needs waiting after the worker's call and
    // none after this thread's own.
    pulseSwitchToCamera(second);
    EXPECT_EQ(log.count("PluginInterface: NOT switching camera. already selected."), 1);
    pulseSwitchToCamera(0x42);
    // The id is printed in hexadecimal without a prefix, so 0x42 appears as 42.
    EXPECT_EQ(log.count("PluginInterface: NOT switching to camera 42. no such camera id."), 1);

    std::thread([] { pulseShowMenubar(0); }).join();
    plugin_test::waitFor([&] { return s.window->menuBar()->isHidden(); });
    pulseShowMenubar(1);
    EXPECT_FALSE(s.window->menuBar()->isHidden());
}

// A plug-in thread that hands its calls' lines to a function of its own
// ("ClientLog"): the program's lines for those calls reach the function, also
// those written later on the GUI thread; the plug-in's own "Log" lines and
// the lines of other threads and of later calls reach the log as before.
namespace client_lines {
std::mutex mutex;
// Lives outside the tests because a line may still arrive on the GUI thread after the thread that
// set the function has ended. It keeps its content from one test to the next, so a test that
// counts similar lines has to empty it first.
std::vector<std::pair<int, std::string>> taken;
// Called from the plug-in's thread for lines written at once and from the GUI thread for those of
// queued calls, hence the lock. The text is copied into a string before the call returns.
void take(int32_t level, const char* line) {
    std::lock_guard<std::mutex> l(mutex);
    taken.emplace_back(level, line);
}
int takenCount(const std::string& text) {
    std::lock_guard<std::mutex> l(mutex);
    int n = 0;
    for (const auto& t : taken) n += t.second.find(text) != std::string::npos;
    return n;
}
} // namespace client_lines

TEST(PluginCommands, LinesOfAThreadsCallsGoToItsClientLineFunction) {
    auto& s = scene();
    const QTemporaryDir none;
    // The directory is empty, so no plug-in is loaded; the call is needed because it makes the
    // host suites available that are asked for next.
    plugininterface::loadPlugins(none.path().toStdString(), plugininterface::defaultPluginFilters()); // the suites
    const auto* suite = static_cast<const OrvantiClientLogSuite*>(pulseGetHostSuite("ClientLog"));
    ASSERT_NE(suite, nullptr);
    const auto* logSuite = static_cast<const OrvantiLogSuite*>(pulseGetHostSuite("Log"));
    ASSERT_NE(logSuite, nullptr);
    Shot* live = Shot::getLiveShot();
    std::vector<float> zeros(size_t(s.shot->getSkeleton(s.actorIds[0])->getNumDofs()), 0.0f);
    const int id = live->addSkeleton(std::make_shared<Skeleton>(*s.shot->getSkeleton(s.actorIds[0])), zeros,
                                     ACTOR_MODE_TRACKING);
    LogCapture log;
    std::thread([&] {
        // The function belongs to the calls made between setting and clearing it. The rename is
        // merely queued in that time and writes its line when the function is already cleared, so
        // the function has to be noted with the call and not looked up when the line is written.
        suite->setClientLineFunction(client_lines::take);
        pulseSetActorName(id, "Routed name");
        pulseSetShotName("../routed");
        logSuite->logInfo("%s", "the plug-in's own line");
        suite->setClientLineFunction(nullptr);
        pulseSetShotName("../not routed");
    }).join();
    // This thread never set a function, so its refusal goes to the log even though another thread
    // had one.
    pulseSetShotName("../another thread");
    // The rename runs on this thread's next events (bounded wait).
    (void)QTest::qWaitFor([] { return client_lines::takenCount("trying to set actor name to Routed name") > 0; },
                          30000);
    EXPECT_EQ(client_lines::takenCount("PluginInterface: trying to set actor name to Routed name, actually set to"), 1);

    EXPECT_EQ(client_lines::takenCount("PluginInterface: pulseSetShotName: shot path '../routed' leaves"), 1);
    {
        std::lock_guard<std::mutex> l(client_lines::mutex);
        // The level is handed on with the text: the rename comes as a note and the refused shot
        // name as a warning.
        for (const auto& t : client_lines::taken)
            EXPECT_EQ(t.first, t.second.find("trying to set") != std::string::npos ? LOG_NOTE : LOG_WARNING) << t.second;
    }
    // A line given to the client function does not reach the log as well, so nothing is written
    // twice.
    EXPECT_EQ(log.count("Routed name"), 0);
    EXPECT_EQ(log.count("'../routed'"), 0);
    EXPECT_EQ(log.count("the plug-in's own line"), 1);
    EXPECT_EQ(client_lines::takenCount("the plug-in's own line"), 0);
    EXPECT_EQ(log.count("'../not routed'"), 1);
    EXPECT_EQ(log.count("'../another thread'"), 1);
    EXPECT_EQ(client_lines::takenCount("not routed"), 0);
    EXPECT_EQ(client_lines::takenCount("another thread"), 0);
}

// Shot names given by a plug-in's thread faster than the GUI thread takes
// them: only the newest is looked for, once, and what the shot panel writes
// about it goes to the thread's client line function, as do the lines of
// every other slot a command queues for it (the tracking panel's snapping).
TEST(PluginCommands, ANewerShotNameReplacesOneNotYetTakenAndItsLinesAreTheClients) {
    auto& s = scene();
    (void)s;
    const QTemporaryDir none;
    plugininterface::loadPlugins(none.path().toStdString(), plugininterface::defaultPluginFilters()); // the suites
    const auto* suite = static_cast<const OrvantiClientLogSuite*>(pulseGetHostSuite("ClientLog"));
    ASSERT_NE(suite, nullptr);
    UiSettings& settings = UiSettings::instance();
    settings.defineText("directories/projects", QString());
    settings.setString("directories/projects", "/data/projects");
    // Runs whatever earlier tests left in the queue, so that the pending state and the counts
    // below belong to this test.
    QCoreApplication::sendPostedEvents();
    ASSERT_FALSE(plugininterface::shotByNamePending());
    {
        std::lock_guard<std::mutex> l(client_lines::mutex);
        client_lines::taken.clear();
    }
    LogCapture log;
    std::thread([&] {
        suite->setClientLineFunction(client_lines::take);
        // None of the hundred names can be taken while the loop runs, as the GUI thread is waiting
        // in join. Each replaces the one before, and take_99 is the one left.
        for (int i = 0; i < 100; ++i) pulseSetShotName(("/outside/take_" + std::to_string(i)).c_str());
        pulseSnapActor(0.0f, 0.0f, 1000.0f, 90.0f, "nobody of that name", 0, 1);
        suite->setClientLineFunction(nullptr);
    }).join();
    // Nothing has run yet: this thread has not turned its event loop.
    EXPECT_TRUE(plugininterface::shotByNamePending());
    (void)QTest::qWaitFor([] { return !plugininterface::shotByNamePending(); }, 30000);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(plugininterface::shotByNamePending());
    // The first count shows that the panel looked once and not a hundred times, the second that it
    // was for the newest name.
    EXPECT_EQ(client_lines::takenCount("ShotManagement: absolute shotName: '/outside/take_"), 1);
    EXPECT_EQ(client_lines::takenCount("ShotManagement: absolute shotName: '/outside/take_99' must be inside"), 1);
    EXPECT_EQ(log.count("/outside/take_"), 0);
    // The panel's one line about the snap (the name not found, or no live
    // initialiser to snap with where the scene has none).
    EXPECT_EQ(client_lines::takenCount("cannot snap skeleton nobody of that name: not found.") +
                  client_lines::takenCount("CWPluginTracking::snapSkeleton: "),
              1);
    EXPECT_EQ(log.count("nobody of that name"), 0);
    EXPECT_EQ(log.count("snapSkeleton"), 0);

    // The GUI thread's own names are the program's.
    pulseSetShotName("/outside/by the program");
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    // Set by the GUI thread without a client function, this name's line goes to the log, also
    // right after a name whose lines went to the client.
    EXPECT_EQ(log.count("ShotManagement: absolute shotName: '/outside/by the program'"), 1);
    EXPECT_EQ(client_lines::takenCount("by the program"), 0);
}

// ---- hostile calls

TEST(PluginBoundary, HostileCallsFailCleanlyWithOneLine) {
    auto& s = scene();
    plugininterface::resetPluginActors();
    char byte = 'x';
    // A name slot of a single byte: it serves a call that must refuse its capacity before it
    // writes anything.
    char* slot = &byte;
    float m[16] = {0};
    int32_t size = 5;
    void* data = nullptr;
    // All zeros, so its name is null and there is no settings group to store under.
    PluginDescriptor nameless;
    std::memset(&nameless, 0, sizeof(nameless));
    OrvantiRay rays[2];
    std::memset(rays, 0, sizeof(rays));
    // The first ray has the valid-looking index 0 and the second the bad one, so checking just the
    // first ray would not be enough.
    rays[1].camera = INT_MAX;
    // A skeleton with more proxies than colour histograms, in its own shot.
    auto broken = std::make_shared<Shot>();
    // A copy, so the extra proxies and the empty classifiers do not touch the fixture's own
    // skeleton.
    auto skel = std::make_shared<Skeleton>(*s.shot->getSkeleton(s.actorIds[0]));
    skel->proxies.resize(size_t(skel->getNumProxies()) + 500);
    skel->setClassifiers(std::make_shared<HistogramClassifiers>());
    const int brokenId = broken->addSkeleton(skel, std::vector<float>(size_t(skel->getNumDofs()), 0.0f), ACTOR_MODE_TRACKING);
    broken->setPose(brokenId, std::vector<float>(size_t(skel->getNumDofs()), 0.0f), 5);

    struct Case {
        const char* what;
        std::function<bool()> call;  // true when the failure value came back
        const char* line;            // the log line, or null for a silent refusal
    };
    // The cases run in this order and share size, data and m. Those that expect size 0 need it to
    // be something else before: the first screen case finds the 5 left by the image case, the
    // later ones set it again. Annotation frames end at 1048575, or 2^20 - 1, so 1 << 24 is well
    // above.
    const Case cases[] = {
        {"actor ids into null", [] { return pulseGetActorIds(4, nullptr, 0) == 0; }, "pulseGetActorIds: ids is null"},
        {"actor ids capacity -1", [] { int64_t i; return pulseGetActorIds(-1, &i, 0) == 0; }, nullptr},
        {"actor names into null", [] { return pulseGetActorNames(3, nullptr, 0) == 0; }, "pulseGetActorNames: names is null"},
        {"actor names with a null slot", [] { char* n[2] = {nullptr, nullptr}; return pulseGetActorNames(2, n, 0) == 0; },
         "pulseGetActorNames: a name slot is null"},
        {"actor names INT_MIN", [&] { return pulseGetActorNames(INT_MIN, &slot, 0) == 0; }, nullptr},
        {"unknown actor", [] { return pulseGetActor(-1, 0) == nullptr; }, nullptr},
        {"unknown actor in the live shot", [] { return pulseGetActor(0x12345, 1) == nullptr; }, nullptr},
        {"pose of an unknown actor", [] { return pulseGetCurrentPose(0x12345, 0) == nullptr; },
         "PluginInterface: no actor with id 12345 in active shot"},
        {"texture of an unknown actor", [] { return pulseGetTexture(-1, 1) == nullptr; }, nullptr},
        {"map joint INT_MIN", [] { return pulseMapJoint(INT_MIN, INT_MIN) == -1; }, nullptr},
        {"map joint INT_MAX", [&] { return pulseMapJoint(s.actorIds[0], INT_MAX) == -1; }, nullptr},
        {"camera ~0", [] { return pulseGetCamera(~0ULL, 0) == nullptr; }, nullptr},
        {"camera ids into null", [] { return pulseGetCameraIds(100, nullptr, 0) == 2; }, "pulseGetCameraIds: ids is null"},
        {"camera ids capacity UINT_MAX into null", [] { return pulseGetCameraIds(UINT_MAX, nullptr, 1) == 0; }, nullptr},
        {"current image, null size", [&] { pulseGetCurrentImage(1, nullptr, &data); return data == nullptr; },
         "pulseGetCurrentImage: size is null"},
        {"current image, null data", [&] { pulseGetCurrentImage(1, &size, nullptr); return size == 5; },
         "pulseGetCurrentImage: data is null"},
        {"screen, null size", [&] { pulseGetCurrentScreen(10, 10, nullptr, &data); return data == nullptr; },
         "pulseGetCurrentScreen: size is null"},
        {"screen of INT_MAX pixels", [&] { pulseGetCurrentScreen(INT_MAX, 10, &size, &data); return size == 0; },
         "pulseGetCurrentScreen: width or height out of range"},
        {"screen of -1 pixels", [&] { size = 5; pulseGetCurrentScreen(-1, -1, &size, &data); return size == 0; },
         "pulseGetCurrentScreen: width or height out of range"},
        {"screen from the GUI thread", [&] { size = 5; pulseGetCurrentScreen(0, 0, &size, &data); return size == 0; },
         "pulseGetCurrentScreen: called on the GUI thread"},
        {"tracking volume into null", [] { float v[3]; pulseGetTrackingVolume(nullptr, v, 0); return true; },
         "pulseGetTrackingVolume: minimum is null"},
        {"marker transform into null", [] { return pulseGetMarkerTransform(1, 1, nullptr, nullptr) == 0; },
         "pulseGetMarkerTransform: transform is null"},
        {"marker transform from null", [] { return pulseSetMarkerTransform(1, -1, nullptr, 0) == 0; },
         "pulseSetMarkerTransform: transform is null"},
        {"annotation without text", [&] { return pulseAddAnnotation(s.actorIds[0], 1, nullptr) == -1; },
         "pulseAddAnnotation: text is null"},
        {"annotation at frame -1", [&] { return pulseAddAnnotation(s.actorIds[0], -1, "x") == -1; },
         "pulseAddAnnotation: frame is negative"},
        {"annotation at frame 2^24", [&] { return pulseAddAnnotation(s.actorIds[0], 1 << 24, "x") == -1; },
         "pulseAddAnnotation: frame is above 1048575"},
        {"annotation at INT_MAX of an unknown actor", [] { return pulseGetAnnotation(-1, INT_MAX, nullptr) == 0; }, nullptr},
        {"remove annotation INT_MIN", [&] { return pulseRemoveAnnotation(s.actorIds[0], INT_MIN) == -1; }, nullptr},
        {"rename with a null name", [] { pulseSetActorName(1, nullptr); return true; }, "pulseSetActorName: name is null"},
        {"delete a null shot name", [] { pulseDeleteShot(nullptr); return true; }, "pulseDeleteShot: shot name is null"},
        {"project directory null", [] { pulseSetProjectDirectory(nullptr); return true; },
         "pulseSetProjectDirectory: directory is null"},
        {"settings without descriptor", [] { return pulseStoreInt(nullptr, "k", 1) == 0; },
         "pulseStoreInt: descriptor is null"},
        {"settings without a plug-in name", [&] { return pulseRetrieveInt(&nameless, "k", 3) == 3; },
         "pulseRetrieveInt: the descriptor has no name"},
        {"settings with a null key", [] { PluginDescriptor d{}; d.name = "P"; return pulseStoreDouble(&d, nullptr, 1) == 0; },
         "pulseStoreDouble: key is null"},
        {"retrieve into a null buffer", [] { PluginDescriptor d{}; d.name = "P"; return pulseRetrieveString(&d, "k", nullptr, 8, "") == nullptr; },
         "pulseRetrieveString: buffer is null"},
        {"store a null text", [] { PluginDescriptor d{}; d.name = "P"; return pulseStoreString(&d, "k", nullptr) == 0; },
         "pulseStoreString: value is null"},
        {"maths on null", [&] { return pulseEulerToMatrix(nullptr, m) == m; },
         "pulseEulerToMatrix: a matrix, vector or output pointer is null"},
        {"maths into null", [&] { return pulseMatrixMatrix(m, m, nullptr) == nullptr; },
         "pulseMatrixMatrix: a matrix, vector or output pointer is null"},
        {"rays: none", [] { float p[3]; return pulseReconstructRays(0, nullptr, p, 0) == 0; }, nullptr},
        {"rays: null array", [] { float p[3]; return pulseReconstructRays(2, nullptr, p, 0) == 0; },
         "pulseReconstructRays: rays is null"},
        {"rays: camera INT_MAX", [&] { float p[3]; return pulseReconstructRays(2, rays, p, 0) == 0; },
         "pulseReconstructRays: a ray's camera index is outside the camera list"},
        {"rays: a huge count", [&] { float p[3]; return pulseReconstructRays(INT_MAX, rays, p, 0) == 0; },
         "pulseReconstructRays: count is above 4096"},
        {"more proxies than histograms", [&] {
             // The broken shot is active for this one call. The answer is kept and the fixture
             // shot brought back before returning, because the following cases use its actors.
             Shot::makeActive(broken);
             const bool refused = pulseGetActor(brokenId, 0) == nullptr;
             Shot::makeActive(s.shot);
             return refused;
         },
         "PluginInterface: pulseGetActor failed"},
        {"free a retired record", [&] {
             // Switching the scale baking retires the record just fetched. pulseFree must still
             // know it as the host's and leave it alone. The setting is turned back on for the
             // cases and tests that follow.
             OrvantiActor* a = pulseGetActor(s.actorIds[1], 0);
             plugininterface::setPluginBakeScale(false);
             pulseFree(a);
             plugininterface::setPluginBakeScale(true);
             return a != nullptr;
         },
         "YOU ARE TRYING TO pulseFree() a OrvantiActor! DON'T!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new capture for each case, so the expected count of 1 also fails when a refusal is
        // logged twice. For a silent case no line starting with the name of an export may appear;
        // other messages of the program are not looked at.
        LogCapture log;
        EXPECT_TRUE(c.call());
        if (c.line)
            EXPECT_EQ(log.count(c.line), 1);
        else
            EXPECT_EQ(log.count("PluginInterface: pulse"), 0);
    }
}

} // namespace
