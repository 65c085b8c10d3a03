/*
 * Parses the fields of the batch options and runs the jobs that need no main window. The parsers
 * are called while the command line is read and report a wrong field count by an exception, which
 * pulseMain turns into exit status 1. The validation job runs during that parsing, whereas the
 * benchmark and the task run afterwards from the collected requests. finishHeadlessRun then
 * releases the shots and the pooled memory.
 */
#include "app/BatchModes.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/importC3DCharacter.h"
#include "common/shot/Shot.h"
#include "core/image/ComputeDevices.h"
#include "core/image/vellimMemPool.h"
#include "core/misc/StringUtils.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/tracking/TrackingParameters.h"
#include "io/video/StreamManager.h"

namespace {

// Reads a decimal number the way the option fields are meant: leading blanks
// allowed, the rest of the field after the number ignored; no number gives the
// fallback.
long leadingNumber(const std::string& text, long fallback) {
    // strtol leaves end at p when it finds no digits, which tells "abc" (the fallback) from "0"
    // (zero); "12abc" gives 12.
    const char* p = text.c_str();
    char* end = nullptr;
    const long v = std::strtol(p, &end, 10);
    return end == p ? fallback : v;
}

} // namespace

// Three fields are required, and missing later ones keep the struct's defaults: "a;b;c;0.5;7"
// gives realValue 0.5, firstInteger 7 and secondInteger -1. Fields after the sixth are ignored.
DnnExportRequest parseDnnExportOption(const std::string& value) {
    const std::vector<std::string> toks = splitString(value, ";", true);
    VELLIM_CHECK(toks.size() >= 3);
    DnnExportRequest r;
    r.first = toks[0];
    r.second = toks[1];
    r.third = toks[2];
    // Text without a number gives 0 here, not the default 2.0. The decimal mark is a point because
    // pulseMain sets LC_NUMERIC to "C" before parsing.
    if (toks.size() > 3) r.realValue = std::strtof(toks[3].c_str(), nullptr);
    if (toks.size() > 4) r.firstInteger = int(leadingNumber(toks[4], -1));
    if (toks.size() > 5) r.secondInteger = int(leadingNumber(toks[5], -1));
    return r;
}

TrackingBenchmarkDefinition parseBenchmarkOption(const std::string& value) {
    const std::vector<std::string> auxToks = splitString(value, ";", false);
    // All six fields must be present, though later code accepts an empty parameter file, skeleton
    // file, number list or output directory.
    VELLIM_CHECK(auxToks.size() == 6);
    TrackingBenchmarkDefinition d;
    d.source = auxToks[0];
    d.task = auxToks[1];
    d.trackingParameterFile = auxToks[2];
    d.skeletonFile = auxToks[3];
    d.numberList = auxToks[4];
    d.outputDirectory = auxToks[5];
    if (!d.outputDirectory.empty()) ::mkdir(d.outputDirectory.c_str(), 0777);
    return d;
}

std::array<std::string, 2> parseTaskOption(const std::string& value) {
    const std::vector<std::string> auxToks = splitString(value, ";", true);
    // Printed and flushed before the count is checked, so the fields can be seen even when the
    // check fails.
    for (const std::string& t : auxToks) std::printf("token: %s\n", t.c_str());
    std::fflush(stdout);
    VELLIM_CHECK(auxToks.size() == 2);
    return {auxToks[0], auxToks[1]};
}

void runTrackingBenchmark(const TrackingBenchmarkDefinition& btDef) {
    struct TrackingBenchmarkRun {
        std::string source;
        std::vector<int> numbers;
        std::string outputDirectory;
        bool live = false;
        bool scale = false;
        trackingParameters parameters;
        std::shared_ptr<Skeleton> skeleton;
        std::vector<float> scalingPose;
    } run;

    // Checked before any file is loaded, so a wrong task name fails early.
    VELLIM_CHECK(btDef.task == "TRACK" || btDef.task == "SCALE");
    run.scale = btDef.task == "SCALE";
    if (btDef.source == "LIVE")
        run.live = true;
    else
        run.source = btDef.source;
    run.outputDirectory = btDef.outputDirectory;
    if (!btDef.trackingParameterFile.empty())
        run.parameters = trackingParameters::loadFromFile(btDef.trackingParameterFile);
    if (!btDef.skeletonFile.empty()) {
        // The dof file is the skeleton file with ".skel" replaced by ".dofs".
        if (btDef.skeletonFile.size() < 5)
            raiseError("skeleton file name '%s' is too short to name its .dofs file", btDef.skeletonFile.c_str());
        logNote("loading skeleton %s", btDef.skeletonFile.c_str());
        run.skeleton = std::make_shared<Skeleton>();
        run.skeleton->loadSkeletonFile(btDef.skeletonFile, 1.0f);
        // The length test above keeps size() - 5 from wrapping around. "walk.skel" has 9
        // characters, so the first 4 are kept and the result is "walk.dofs"; the ending itself is
        // not compared.
        const std::string dofs = btDef.skeletonFile.substr(0, btDef.skeletonFile.size() - 5) + ".dofs";
        run.skeleton->loadParametersFile(dofs, run.scalingPose);
    }
    if (!btDef.numberList.empty()) {
        for (const std::string& field : splitString(btDef.numberList, ",", true)) {
            const char* p = field.c_str();
            while (*p == ' ' || *p == '\t') ++p;
            // A field that does not start with a digit after its blanks becomes -1, signed numbers
            // included: "3, 5,x,-2" gives 3, 5, -1, -1.
            run.numbers.push_back(*p >= '0' && *p <= '9' ? int(std::strtoul(p, nullptr, 10)) : -1);
        }
    }
}

// The returned status becomes the program's exit status, and parseCommandLine reads no options
// after this one. Default settings must be registered first, because opening a shot consults them.
int runValidationCsvMode(const std::string& shotDirectory) {
    auto shot = std::make_shared<Shot>();
    if (!openShotForBatch(*shot, shotDirectory)) {
        logAtLevel(1, "--vrkCSV: cannot open the shot directory %s", shotDirectory.c_str());
        return 1;
    }
    if (!writeValidationCsv(shot)) {
        logAtLevel(1, "--vrkCSV: no validation tables were written for %s", shotDirectory.c_str());
        return 1;
    }
    return 0;
}

int runTaskMode(const std::array<std::string, 2>& task) {
    auto shot = std::make_shared<Shot>();
    openShotForBatch(*shot, task[0]);
    // The task step itself has nothing to do in this program.
    return 0;
}

void finishHeadlessRun() {
    ComputeDeviceManager::selectDevices({});
    // The shots are let go before the pool is cleared, the same order as in
    // shutDownAfterEventLoop.
    Shot::makeActive(nullptr);
    Shot::releaseLiveShot();
    vellimMemPool::clear();
}
