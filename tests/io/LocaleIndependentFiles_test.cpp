// Numbers in files never follow the process locale: under a comma locale, with
// a QCoreApplication alive (which switches LC_NUMERIC to the environment's),
// skeleton, dof-parameter and calibration files come out byte for byte as under
// the C locale and read back to the same values.
#include <QtCore/QCoreApplication>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/camera/CameraTestUtil.h"
#include "core/devices/ForcePlate.h"
#include "core/misc/StringUtils.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/skeleton_io.h"
#include "core/stream/VellimIStream.h"
#include "core/stream/VellimOStream.h"
#include "io/calibration/CalibrationFile.h"

namespace {

const char* const kSkeletonFixture = "/skeleton/fixture_v13.skel";

// A dof file with fractional values, limits and a named pose.
const char* const kDofs = "Dofs v0.5\n\nBEGIN dofs\n  Root_tx 1.25\n  Root_ty 0.5\n  Spine_rx 1.5\n"
                          "BEGIN scalingpose\n  Root_tx 0.125\n  Root_ty -2.5\n  Spine_rx 3.75\n";

std::string slurp(const std::string& path) {
    VellimIFileStream in(path);
    std::string text;
    char buffer[4096];
    while (in.gets(buffer, sizeof buffer)) text += buffer;
    return text;
}

struct Written {
    std::string skel, dofs, calib;
    std::vector<float> pose;
    float gridScale = 0;
};

// Reads the fixtures and writes them again, in whatever locale is current.
Written readAndWrite() {
    Written w;
    Skeleton s;
    VellimIStringStream skelIn(slurp(std::string(ORVANTI_TEST_DATA) + kSkeletonFixture));
    loadSkeleton(s, skelIn, 1.0f);
    VellimOStringStream skelOut(1 << 20);
    s.writeSkeleton(skelOut, true);
    w.skel = skelOut.str();

    Skeleton d;
    for (const char* name : {"Root_tx", "Root_ty", "Spine_rx"}) {
        Joint j;
        j.setName(name);
        j.parent = d.getNumJoints() - 1;
        const int dof = d.getNumDofs();
        d.resizeDofs(size_t(dof) + 1);
        d.setDofName(dof, name);
        j.influences.push_back(Influence{dof, 1.0f});
        d.addJoint(j);
    }
    d.finalize();
    VellimIStringStream dofsIn{std::string(kDofs)};
    d.loadParameters(dofsIn, w.pose);
    VellimOStringStream dofsOut(1 << 16);
    d.writeParameters(dofsOut, w.pose);
    w.dofs = dofsOut.str();

    TestCamera device(0, "cam");
    Camera c("Camera 0");
    c.setSensorSize(11.264f, 7.04f);
    CamMat3 K, R;
    K(0, 0) = 0.8215f;
    K(1, 1) = 0.8227f;
    K(0, 2) = 0.5031f;
    K(1, 2) = 0.3125f;
    R(0, 0) = R(1, 1) = R(2, 2) = 1.0f;
    c.setParameters(K, R, CamVec3{120.5f, -1800.25f, 3500.125f});
    c.setDistortionModel("OpenCV");
    std::vector<float> dist = c.getDistortion();
    for (size_t i = 0; i < dist.size(); ++i) dist[i] = 0.0015f * float(i + 1);
    c.setDistortionParameters(dist);
    device.setCalibrations({{0, c}});
    VellimOStringStream calibOut(1 << 16);
    writeCalibration(calibOut, {&device}, {}, false, false, true);
    // Read it back and write it again: a misread number would change the text.
    CalibrationMap records;
    std::vector<ColorCorrectionTables> colors;
    bool floorNotSet = false, unscaled = false;
    VellimIStringStream calibIn{std::string(calibOut.str())};
    readCameraCalibration(calibIn, records, colors, floorNotSet, unscaled);
    TestCamera again(0, "cam");
    if (!records.empty()) again.setCalibrations(records.begin()->second);
    VellimOStringStream calibOut2(1 << 16);
    writeCalibration(calibOut2, {&again}, {}, false, false, true);
    w.calib = calibOut2.str();
    w.gridScale = parseFloat("1.5");
    return w;
}

} // namespace

TEST(LocaleIndependentFiles, CommaLocaleWritesAndReadsTheSameBytes) {
    const Written reference = readAndWrite(); // the C locale of a fresh process
    ASSERT_FALSE(reference.skel.empty());
    ASSERT_EQ(reference.pose.size(), 3u);
    EXPECT_FLOAT_EQ(reference.pose[2], 3.75f);

    setenv("LC_ALL", "de_DE.UTF-8", 1);
    setenv("LANG", "de_DE.UTF-8", 1);
    int argc = 1;
    char name[] = "locale_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv); // takes LC_NUMERIC from the environment
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    if (std::string(probe) != "1,5")
        GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed (localedef -i de_DE -f UTF-8 de_DE.UTF-8)";
    EXPECT_EQ(std::strtof("1.5", nullptr), 1.0f); // what a plain reader would see here

    const Written comma = readAndWrite();
    EXPECT_EQ(comma.skel, reference.skel);
    EXPECT_EQ(comma.dofs, reference.dofs);
    EXPECT_EQ(comma.calib, reference.calib);
    EXPECT_EQ(comma.pose, reference.pose);
    EXPECT_FLOAT_EQ(comma.gridScale, 1.5f);
    EXPECT_EQ(formatString("%.5f", 0.25), "0.25000");
    setlocale(LC_ALL, "C");
}
