// The plug-in loader with the real test module: which files it takes, how it
// enters them, what it files when they fail, starting by the "-load" setting,
// stopping in load order, and the host suites the module fetches.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <sstream>

#include "app/Program.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "core/jointangles/ClinicalActor.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "io/video/VideoLoader.h"
#include "orvanti/Orvanti.h"
#include "plugininterface/PluginLoader.h"
#include "testpaths.h"
#include "ui/pulse/plugininterface/PluginTestSupport_testutil.h"

namespace fs = std::filesystem;
using namespace plugininterface;

namespace {

// Drives the plug-in loader inside one process against real shared modules: environment variables
// steer each module copy, the module writes what it saw to an events file, and the cases compare
// that file with the loader's descriptor list, the captured log and the keyed issues. The
// descriptor list, the settings and the test scene outlive a single case, so counts are compared
// with a value taken beforehand and each loaded plug-in gets a name of its own. The cases that
// fetch suites first run loadPlugins on an empty folder, then check the function tables against
// the scene's shot and the settings store.
std::mutex noteMutex;
std::vector<std::string>* noteLines = nullptr;
void captureNote(int level, const std::string& text) {
    // Levels numbered above LOG_NOTE are dropped; the Log suite case relies on info and warning
    // lines staying at or below it.
    if (level > LOG_NOTE) return;
    std::lock_guard<std::mutex> l(noteMutex);
    if (noteLines) noteLines->push_back(text);
}
// Collects log lines for as long as it lives. There is one global target pointer, so two of these
// must not overlap: the second would take over the lines, and whichever ends first would stop the
// collecting for both.
struct Notes {
    std::vector<std::string> lines;
    Notes() {
        maxLogCount = 1000000;
        std::lock_guard<std::mutex> l(noteMutex);
        noteLines = &lines;
        addLogCallback(captureNote);
    }
    ~Notes() {
        // The callback goes first and the pointer is cleared under the mutex afterwards, so a call
        // still running on another thread finds either the live vector or null, not a destroyed
        // one.
        removeLogCallback(captureNote);
        std::lock_guard<std::mutex> l(noteMutex);
        noteLines = nullptr;
    }
    // Matches any part of a line, so cases can leave out prefixes. The lock is needed because
    // another thread may be appending.
    bool has(const std::string& text) {
        std::lock_guard<std::mutex> l(noteMutex);
        for (const std::string& s : lines)
            if (s.find(text) != std::string::npos) return true;
        return false;
    }
};

std::string module(const char* name) { return orvanti_test::binaryDir() + "/plugin_modules/" + name + ".so"; }

// A file that does not exist reads as an empty string. The rows that expect no events depend on
// this: a module that was never entered has not created its file.
std::string readFile(const fs::path& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// RTLD_NOLOAD gives a handle only if the library is already in the process, and that handle counts
// as a reference. It is closed at once so that asking does not itself keep the library loaded.
bool resident(const std::string& path) {
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
}

// The process id in the name keeps test processes running side by side apart, and a leftover from
// an earlier run with the same id is cleared first. The destructor also deletes module copies that
// are still loaded; on Linux their mapping outlives the file name.
struct Folder {
    fs::path path;
    explicit Folder(const std::string& what) {
        path = fs::temp_directory_path() / ("orvanti_loader_" + what + "_" + std::to_string(::getpid()));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Folder() { fs::remove_all(path); }
};

// Sets a variable for one scope. The end removes it instead of bringing back an earlier value, and
// the name is kept as a bare pointer, so it must outlive the object; the callers pass literals.
struct Env {
    const char* name;
    explicit Env(const char* n, const std::string& value) : name(n) { ::setenv(n, value.c_str(), 1); }
    ~Env() { ::unsetenv(name); }
};

// Gives the first match in load order, skips descriptors without a name, and answers null when
// there is none.
PluginDescriptor* byName(const std::string& name) {
    for (PluginDescriptor* d : loadedPlugins())
        if (d->name && name == d->name) return d;
    return nullptr;
}

// One case: the module copied under a file name, how its entry point answers,
// and what the loader must make of it.
struct LoadCase {
    const char* label;
    const char* source;   // module built by the tests
    const char* fileName; // name of the copy
    const char* initMode; // "", "fail" or "noname"
    const char* pluginName;
    // Decides three expectations at once: the descriptor list grows by one, byName finds the
    // plug-in, and the library stays in the process.
    bool loaded;
    const char* events;    // what the module saw ("" = never entered)
    const char* note;      // a note the loader must log ("" = none asked)
    bool issue;            // issue 25 names this copy's path
};

TEST(PluginLoader, TakesQualifyingLibrariesAndEntersThemOnce) {
    plugin_test::scene();
    const LoadCase cases[] = {
        {"plain", "TestPlugin", "TestPlugin.so", "", "LoaderPlain", true, "initPlugin;version-ok;suite-set;",
         "initing plugin", false},
        {"upper-case extension", "TestPlugin", "UpperPlugin.SO", "", "LoaderUpper", false, "", "", false},
        {"backup", "TestPlugin", "BackupPlugin.so.bak", "", "LoaderBak", false, "", "", false},
        {"no Plugin in name", "TestPlugin", "Foo.so", "", "LoaderFoo", false, "", "", false},
        {"filter word", "TestPlugin", "OrvantiPulsePlugin.so", "", "LoaderFiltered", false, "", "", false},
        {"both entry points", "TestBothPlugin", "BothPlugin.so", "", "LoaderBoth", true,
         "ovInitPlugin;version-ok;suite-null;init-suite-set;", "loaded plugin LoaderBoth", false},
        {"ovInitPlugin null", "TestBothPlugin", "BothFailPlugin.so", "fail", "LoaderBothFail", false,
         "ovInitPlugin;version-ok;suite-null;init-suite-set;", "BothFailPlugin.so::initPlugin() was unsuccessful",
         false},
        {"initPlugin false", "TestPlugin", "FailPlugin.so", "fail", "LoaderFail", false,
         "initPlugin;version-ok;suite-set;", "FailPlugin.so: initPlugin() function was unsuccessful", true},
        {"true without a name", "TestPlugin", "NamelessPlugin.so", "noname", "LoaderNameless", false,
         "initPlugin;version-ok;suite-set;", "NamelessPlugin.so: initPlugin() function was unsuccessful", true},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.label);
        // The row's index names the folder, so each loadPlugins call sees a single library. The
        // copy is also a separate file, which makes dlopen treat it as a new library even when an
        // earlier row used the same module.
        Folder folder(std::string("case") + std::to_string(&c - cases));
        const fs::path copy = folder.path / c.fileName;
        fs::copy_file(module(c.source), copy);
        const fs::path events = folder.path / "events.txt";
        // The variables must be set before loadPlugins enters the module. They vanish at the end
        // of the row, so the next one does not inherit its answer or name.
        Env e1("ORVANTI_TEST_PLUGIN_EVENTS", events.string());
        Env e2("ORVANTI_TEST_PLUGIN_INIT", c.initMode);
        Env e3("ORVANTI_TEST_PLUGIN_NAME", c.pluginName);
        const size_t before = loadedPlugins().size();
        Notes notes;
        loadPlugins(folder.path.string(), defaultPluginFilters());
        EXPECT_TRUE(notes.has("loading plugins from " + folder.path.string() + "..."));
        EXPECT_EQ(loadedPlugins().size(), before + (c.loaded ? 1 : 0));
        // The whole file is compared, so a module entered twice would show its events twice and
        // fail.
        EXPECT_EQ(readFile(events), c.events);
        if (*c.note) { EXPECT_TRUE(notes.has(c.note)) << c.note; }
        // A library that did not become a plug-in is released again.
        EXPECT_EQ(resident(copy.string()), c.loaded);
        // False in the table means the issue is not looked at; it does not assert that none was
        // filed.
        if (c.issue) {
            const auto issues = getKeyedMessages();
            ASSERT_EQ(issues.count(25), 1u);
            EXPECT_EQ(issues.at(25).title, "Plugin initialization failed");
            EXPECT_EQ(issues.at(25).text, "The plugin " + copy.string() + " could not be initialized");
        }
        PluginDescriptor* d = byName(c.pluginName);
        EXPECT_EQ(d != nullptr, c.loaded);
        if (!d) continue;
        EXPECT_EQ(d->interfaceVersion, 112);
        EXPECT_EQ(d->reservedInt1, 1);
        EXPECT_EQ(d->reservedInt2, 1);
        EXPECT_EQ(d->dockArea, 2);
        EXPECT_NE(d->module, nullptr);
        EXPECT_EQ(d->panelHolder, nullptr);
        EXPECT_EQ(d->exportFinished, nullptr);
        ASSERT_NE(d->forwardShotChanged, nullptr);
        ASSERT_NE(d->forwardActorModeChanged, nullptr);
        ASSERT_NE(d->forwardIntPairEvent, nullptr);
        // Only the "initPlugin" entry gets the suite function in its descriptor.
        EXPECT_EQ(d->getHostSuite, std::string(c.source) == "TestPlugin" ? &pulseGetHostSuite : nullptr);
    }
    // Issue 25 is one entry: the last failure's path.
    size_t issues25 = getKeyedMessages().count(25);
    EXPECT_EQ(issues25, 1u);

    // A missing folder and entries that are no files load nothing.
    Folder odd("odd");
    // The directory's name would qualify just as TestPlugin.so does, so this checks that the kind
    // of entry counts and not the name alone.
    fs::create_directory(odd.path / "DirPlugin.so");
    const size_t before = loadedPlugins().size();
    loadPlugins((odd.path / "missing").string(), defaultPluginFilters());
    loadPlugins(odd.path.string(), defaultPluginFilters());
    EXPECT_EQ(loadedPlugins().size(), before);
}

TEST(PluginLoader, StartsByTheLoadSettingAndStopsInLoadOrder) {
    plugin_test::scene();
    // The start and stop calls go to every plug-in of this process: those of
    // other cases are loaded from a folder of their own first.
    Folder folder("start");
    const char* names[] = {"StartOn", "StartOff", "StartDefault"};
    std::vector<fs::path> events;
    // Defining gives the key a default, and setting then fixes its value whatever it was before.
    // StartDefault gets neither, so that its value comes from the code under test.
    UiSettings::instance().defineBool(std::string("plugins/StartOn-load"), true);
    UiSettings::instance().setBool("plugins/StartOn-load", true);
    UiSettings::instance().defineBool(std::string("plugins/StartOff-load"), false);
    UiSettings::instance().setBool("plugins/StartOff-load", false);
    for (const char* name : names) {
        // One folder and one loadPlugins call per plug-in make the load order that of the names
        // array, whatever order a directory listing has, and let each module get its own
        // variables.
        const fs::path sub = folder.path / name;
        fs::create_directory(sub);
        fs::copy_file(module("TestPlugin"), sub / (std::string(name) + "Plugin.so"));
        events.push_back(folder.path / (std::string(name) + ".txt"));
        // These variables are gone by the time startPlugins runs, yet the later events land in the
        // same file: the module has to remember the path from when it was loaded.
        Env e1("ORVANTI_TEST_PLUGIN_EVENTS", events.back().string());
        Env e3("ORVANTI_TEST_PLUGIN_NAME", name);
        loadPlugins(sub.string(), defaultPluginFilters());
        ASSERT_NE(byName(name), nullptr);
    }
    // The list covers the whole process, so only the growth is checked; the last entry is then the
    // one this case added.
    const size_t inactiveBefore = unloadedPluginNames().size();
    startPlugins();
    const std::string entered = "initPlugin;version-ok;suite-set;";
    EXPECT_EQ(readFile(events[0]), entered + "start;");
    EXPECT_EQ(readFile(events[1]), entered) << "not started";
    EXPECT_EQ(readFile(events[2]), entered + "start;") << "the key's default is on";
    ASSERT_EQ(unloadedPluginNames().size(), inactiveBefore + 1);
    EXPECT_EQ(unloadedPluginNames().back(), "StartOff");
    // The fallback passed here is false, so true can only come from the stored or declared value.
    EXPECT_TRUE(UiSettings::instance().getBool("plugins/StartDefault-load", false)) << "declared on";

    // Stop and deinit reach every plug-in, started or not, in load order.
    const std::string order = ":" + std::string(names[0]) + ":" + names[1] + ":" + names[2];
    std::string seen;
    // Plug-ins of other cases are in the list too; only the three names are picked out, which
    // gives ":StartOn:StartOff:StartDefault".
    for (PluginDescriptor* d : loadedPlugins())
        for (const char* name : names)
            if (std::string(d->name) == name) seen += std::string(":") + name;
    EXPECT_EQ(seen, order);
    unloadPlugins();
    // "stop;" has 5 characters and "deinit;" 7, hence 12. The entry events alone are longer than
    // that, so the start position does not fall below zero.
    for (const fs::path& p : events) EXPECT_EQ(readFile(p).substr(readFile(p).size() - 12), "stop;deinit;");
}

TEST(PluginSuites, FetchedByExactNameWithTheirSlots) {
    plugin_test::scene();
    Folder empty("suites");
    loadPlugins(empty.path.string(), defaultPluginFilters()); // fills the tables
    EXPECT_EQ(pulseGetHostSuite("memory"), nullptr);
    EXPECT_EQ(pulseGetHostSuite("Memory "), nullptr);
    EXPECT_EQ(pulseGetHostSuite(nullptr), nullptr);
    auto* memory = static_cast<OrvantiMemorySuite*>(pulseGetHostSuite("Memory"));
    ASSERT_NE(memory, nullptr);
    void* block = memory->allocate(64);
    ASSERT_NE(block, nullptr);
    std::free(block); // the suite's allocator is the C library's
    EXPECT_EQ(reinterpret_cast<void*>(memory->release), reinterpret_cast<void*>(&std::free));

    auto* log = static_cast<OrvantiLogSuite*>(pulseGetHostSuite("Log"));
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->logInfo, &pulseLogInfo);
    EXPECT_EQ(log->logWarning, &pulseLogWarning);
    EXPECT_EQ(log->logError, &pulseLogError);
    {
        // The capture lives in its own block, so it ends before the other suites are tried. The
        // expected texts show that the arguments are formatted in printf style.
        Notes notes;
        log->logInfo("suite info %d", 7);
        log->logWarning("suite warning %s", "w");
        EXPECT_TRUE(notes.has("suite info 7"));
        EXPECT_TRUE(notes.has("suite warning w"));
    }

    auto* device = static_cast<OrvantiDeviceSuite*>(pulseGetHostSuite("Device"));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->reserved1, nullptr);
    EXPECT_EQ(device->reserved2, nullptr);
    EXPECT_EQ(device->reserved4, nullptr);
    ASSERT_NE(device->nothing, nullptr);
    device->nothing();

    // Settings: keys are used as given, without the plug-in's name.
    auto* settings = static_cast<OrvantiSettingsSuite*>(pulseGetHostSuite("Settings"));
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->storeString(nullptr, "suiteTest/text", "abcdef"), 1);
    char buffer[8];
    // Filled with a visible character so that a missing terminator would show: with size 4 the
    // call has to write "abc" and the zero itself, or the comparison would run on into the x's.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(settings->retrieveString(nullptr, "suiteTest/text", buffer, 4, "zz"), buffer);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(UiSettings::instance().getText(std::string("suiteTest/text")), "abcdef");
    EXPECT_EQ(settings->retrieveInt(nullptr, "suiteTest/neverStored", 5), 5);
    EXPECT_EQ(settings->retrieveInt(nullptr, "suiteTest/neverStored", 9), 5) << "declared with the first default";
    EXPECT_EQ(settings->storeInt(nullptr, "suiteTest/int", -3), 1);
    EXPECT_EQ(settings->retrieveInt(nullptr, "suiteTest/int", 0), -3);
    EXPECT_EQ(settings->storeDouble(nullptr, "suiteTest/real", 0.5), 1);
    // 0.5 and 2.5 are exact in binary, so plain equality works here.
    EXPECT_EQ(settings->retrieveDouble(nullptr, "suiteTest/real", 2.0), 0.5);
    EXPECT_EQ(settings->retrieveDouble(nullptr, "suiteTest/realNever", 2.5), 2.5);

    // Stream: camera ids only when all fit.
    auto* stream = static_cast<OrvantiStreamSuite*>(pulseGetHostSuite("Stream"));
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->reserved5, nullptr);
    const std::shared_ptr<Shot> shot = plugin_test::scene().shot;
    const int32_t cameras = int32_t(shot->cameras.size());
    // At least two cameras are needed so that one less is still a real capacity. With two,
    // capacity 1 answers 2 and writes nothing, while capacity 8 answers 2 and writes both ids.
    ASSERT_GE(cameras, 2);
    EXPECT_EQ(stream->getNumCameras(0), cameras);
    EXPECT_EQ(pulseGetNumCameras(0), cameras);
    uint32_t ids[8] = {0};
    EXPECT_EQ(stream->getCameraIds(cameras - 1, ids, 0), cameras);
    EXPECT_EQ(ids[0], 0u) << "nothing written when the ids do not all fit";
    EXPECT_EQ(stream->getCameraIds(8, ids, 0), cameras);
    for (int32_t i = 0; i < cameras; ++i) EXPECT_EQ(ids[i], uint32_t(shot->cameras[size_t(i)]->getUid()));
    OrvantiCamera* camera = stream->getCameraRecord(shot->cameras[0]->getUid());
    ASSERT_NE(camera, nullptr);
    // The record belongs to the caller and is released with the C library's free.
    std::free(camera);
    EXPECT_EQ(stream->getCameraRecord(0xdeadbeefull), nullptr);

    const int32_t actor = plugin_test::scene().actorIds.at(0);
    int32_t count = 0;
    // Asking takes two calls: with a count of 0 the answer is null but count becomes the needed
    // size; with a buffer of that size the same call fills it and returns it.
    EXPECT_EQ(stream->getCurrentDofs(actor, 0, nullptr, &count), nullptr);
    ASSERT_GT(count, 0) << "the size is told even when the buffer is too small";
    std::vector<float> dofs(static_cast<size_t>(count));
    EXPECT_EQ(stream->getCurrentDofs(actor, 0, dofs.data(), &count), dofs.data());
    {
        // The pose is shared with other threads, so reading it takes the actor lock. The block
        // ends the lock before the next suite call.
        std::shared_lock<VellimMutex> shared(shot->actorLock);
        EXPECT_EQ(dofs, shot->skeletons.at(actor).currentPose);
    }
    count = 100;
    EXPECT_EQ(stream->getCurrentDofs(987654, 0, dofs.data(), &count), nullptr);
    EXPECT_NE(stream->getActorRecord(actor), nullptr);
    EXPECT_EQ(stream->getActorRecord(987654), nullptr);
    EXPECT_EQ(stream->getActorMode(actor), 6);
    int32_t actorIds[16] = {0};
    const int32_t written = stream->getActorIds(16, actorIds, 0);
    ASSERT_GE(written, 1);
    EXPECT_EQ(actorIds[0], plugin_test::scene().actorIds.at(0));

    auto* chart = static_cast<OrvantiChartSuite*>(pulseGetHostSuite("Chart"));
    ASSERT_NE(chart, nullptr);
    EXPECT_TRUE(std::isnan(chart->getJointAngle(987654, 0))) << "unknown actor";
}

TEST(PluginSuites, JointAngleCodes) {
    struct Case {
        int32_t code;
        int angle;
        bool side;
    };
    // In these rows the second side repeats the first 49 codes later: 29 and 78 both give angle
    // 27, 31 and 80 both give 31. From 100 on the rows have one side only, and codes without an
    // angle of their own, such as 106 or 100000, fall back to angle 1.
    const Case cases[] = {
        {0, 0, true},    {2, 0, true},     {3, 3, true},     {29, 27, true},  {30, 30, true},   {31, 31, true},
        {48, 46, true},  {49, 0, false},   {51, 0, false},   {78, 27, false}, {79, 30, false},  {80, 31, false},
        {100, 49, false}, {101, 52, false}, {105, 56, false}, {106, 1, false}, {107, 1, false}, {111, 1, false},
        {112, 63, false}, {114, 63, false}, {115, 66, false}, {118, 69, false}, {119, 1, false}, {100000, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Both outputs start with values the row does not expect, so a function that answers true
        // without writing them fails.
        int angle = -1;
        bool side = !c.side;
        ASSERT_TRUE(jointAngleOfCode(c.code, angle, side));
        EXPECT_EQ(angle, c.angle);
        EXPECT_EQ(side, c.side);
    }
    int angle = 0;
    bool side = false;
    // Only the negative end is refused; a code far too large is accepted, as the last table row
    // shows.
    EXPECT_FALSE(jointAngleOfCode(-1, angle, side));
}

// Writes the actor and poses in the reference script's input form and
// answers its lines ("value ok" per measure, left side then right, per pose).
bool runClinicalReference(const Skeleton& s, const std::vector<std::vector<float>>& poses,
                          std::vector<std::string>& lines) {
    const std::string script = std::string(ORVANTI_TEST_TOOLS) + "/clinical_angles_reference.py";
    Folder dir("clinical");
    const fs::path in = dir.path / "input.txt", out = dir.path / "output.txt";
    {
        // The block closes the stream, so everything is on disk before the script opens the file.
        std::ofstream f(in);
        // Nine significant digits bring a 32-bit float back exactly, so the reference works on the
        // same pose values as the code under test.
        f.precision(9);
        f << "joints " << s.getNumJoints() << "\n";
        for (const Joint& j : s.joints) {
            // The joint type goes out as a single character, not a number. The line ends with the
            // influence count, which tells the reader how many pairs follow.
            f << j.name << " " << j.parent << " " << char(j.type) << " " << j.axis[0] << " " << j.axis[1] << " "
              << j.axis[2] << " " << j.offset[0] << " " << j.offset[1] << " " << j.offset[2] << " " << j.mapConstant
              << " " << j.complexJointIndex << " " << j.complexJointCount << " " << j.influences.size();
            for (const Influence& inf : j.influences) f << " " << inf.dof << " " << inf.weight;
            f << "\n";
        }
        f << "proxies " << s.proxies.size() << "\n";
        for (const Proxy& p : s.proxies)
            f << p.jointIndex << " " << p.position[0] << " " << p.position[1] << " " << p.position[2] << " " << p.size
              << "\n";
        f << "mode single\n";
        f << "poses " << poses.size() << " " << s.getNumDofs() << "\n";
        for (const auto& pose : poses) {
            for (float v : pose) f << v << " ";
            f << "\n";
        }
    }
    const std::string cmd = "/usr/bin/python3 '" + script + "' '" + in.string() + "' '" + out.string() + "'";
    // On a failed script the lines stay untouched. Success does not promise a full set, so the
    // caller checks the count.
    if (std::system(cmd.c_str()) != 0) return false;
    std::ifstream result(out);
    std::string line;
    while (std::getline(result, line)) lines.push_back(line);
    return true;
}

TEST(PluginSuites, JointAnglesOfTheCurrentPoseAgreeWithAnIndependentReference) {
    // The imports are tried on their own first, so that a machine without the packages is told
    // apart from a script that fails.
    if (std::system("/usr/bin/python3 -c 'import numpy, scipy' >/dev/null 2>&1") != 0)
        ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 with numpy and scipy is not available";
    const std::shared_ptr<Shot> shot = plugin_test::scene().shot;
    Folder empty("chart");
    loadPlugins(empty.path.string(), defaultPluginFilters());
    auto* chart = static_cast<OrvantiChartSuite*>(pulseGetHostSuite("Chart"));
    ASSERT_NE(chart, nullptr);

    // The actor is put into the scene's shared shot under an id of its own and erased at the end,
    // so other cases do not meet it.
    const int32_t id = 777001;
    const std::shared_ptr<Skeleton> skeleton = clinical::loadActor();
    // The fixed seed gives the same twelve poses on each run, so a failure can be repeated.
    std::mt19937 rng(61);
    std::vector<std::vector<float>> poses;
    for (int i = 0; i < 12; ++i) poses.push_back(clinical::randomPose(*skeleton, rng, 0.8f));
    std::vector<std::string> lines;
    ASSERT_TRUE(runClinicalReference(*skeleton, poses, lines));
    // Each pose gives 70 measures for each of two sides, 140 lines; twelve poses make 1680.
    ASSERT_EQ(lines.size(), poses.size() * 2 * 70);

    {
        // Writing to the shot takes the exclusive lock, and the block releases it before the chart
        // suite is called. The entry has a skeleton but no pose yet, which must read as NaN.
        std::unique_lock<VellimMutex> lock(shot->actorLock);
        shot->skeletons[id].skeleton = skeleton;
    }
    EXPECT_TRUE(std::isnan(chart->getJointAngle(id, 0))) << "no current pose";
    int compared = 0;
    for (size_t p = 0; p < poses.size(); ++p) {
        {
            std::unique_lock<VellimMutex> lock(shot->actorLock);
            shot->skeletons[id].currentPose = poses[p];
            shot->skeletons[id].currentPoseTimestamp = int64_t(p);
        }
        for (int32_t code = 0; code <= 120; ++code) {
            int angle = 0;
            bool left = false;
            ASSERT_TRUE(jointAngleOfCode(code, angle, left));
            // The reference lists the left side first.
            const std::string& line = lines[p * 140 + (left ? 0 : 70) + size_t(angle)];
            std::istringstream in(line);
            std::string value;
            int ok = 0;
            in >> value >> ok;
            const float got = chart->getJointAngle(id, code);
            // Where the reference has no value the suite must answer NaN; such codes are checked
            // but not counted as compared.
            if (value == "none") {
                EXPECT_TRUE(std::isnan(got)) << "code " << code;
                continue;
            }
            if (ok != 1) continue; // ill-conditioned or an undefined bend direction
            // Angles 54 to 56 and 60 are lengths, not angles, and get the wider tolerance: code
            // 105 means angle 56 and may differ by 0.01, where a true angle may differ by 0.002.
            const bool length = (angle >= 54 && angle <= 56) || angle == 60;
            EXPECT_NEAR(got, std::stod(value), length ? 1e-2 : 2e-3) << "code " << code << " pose " << p;
            ++compared;
        }
    }
    // Guards against a run that skips nearly everything: of 12 × 121 = 1452 pairs of pose and
    // code, more than 1200 must really have been compared.
    EXPECT_GT(compared, int(poses.size()) * 100);
    std::unique_lock<VellimMutex> lock(shot->actorLock);
    shot->skeletons.erase(id);
}

} // namespace
