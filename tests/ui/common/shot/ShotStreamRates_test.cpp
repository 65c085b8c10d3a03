// Frame rates of a shot's streams that no camera can have (a numerator or
// denominator beyond 2^31) leave the stream out with a warning naming it; the
// per-camera sub-frame shift never computes with them.
#include "common/shot/Shot.h"

#include "FixtureShot.h"
#include "core/testutil/LogCapture.h"
#include "io/shot/FileSystemDatabase.h"
#include "io/video/LoaderTestUtil.h"

#include <gtest/gtest.h>

#include <fstream>
#include <opencv2/imgcodecs.hpp>

namespace {

std::string resourceDir() { return orvanti_test::sourceDir() + "/resources/Ravarid/data"; }

} // namespace

TEST(ShotStreamRates, RatesNoCameraCanHaveLeaveTheStreamOut) {
    ScratchDir dir;
    FixtureShotOptions o;
    o.frames = 4;
    o.cameras = 2;
    o.withActors = false;
    o.withDevices = false;
    o.withBackgrounds = false;
    FixtureShotTruth truth;
    std::string error;
    ASSERT_TRUE(makeFixtureShot(dir.file("shot"), resourceDir(), truth, error, o)) << error;
    const cv::Mat image(48, 64, CV_8UC3, cv::Scalar(90, 120, 150));
    for (int k = 0; k < 4; ++k)
        ASSERT_TRUE(cv::imwrite(truth.directory + "/img_000" + std::to_string(k) + ".png", image));
    const std::string stream = truth.directory + "/stream02.pattern";

    const struct {
        const char* rate;
        const char* fault; // null: the stream is one of the shot's cameras
    } cases[] = {
        {"1/9223372036854775807", "denominator above 2^31"},
        {"4294967296/1", "numerator above 2^31"},
        {"9223372036854775807/9223372036854775806", "numerator and denominator above 2^31"},
        {"2147483648/2147483647", nullptr},
        {"25/1", nullptr},
    };
    for (const auto& c : cases) {
        {
            std::ofstream f(stream, std::ios::binary);
            f << "Pattern\timg_%04d.png\nFramerate\t" << c.rate << "\nFirstImage\t0\nLastImage\t3\n";
        }
        // A sub-frame entry large enough to overflow any product with such a rate.
        ShotMetaData meta = truth.meta;
        meta["SubFrame"] = "1/2;1/2;1000000000000000000/1";
        FileSystemDatabase::writeMetaData(truth.directory, meta, true);
        ShotMetaDataRegistry::instance().erase(~shotid_t(0));
        LogCapture log;
        Shot shot;
        ASSERT_TRUE(shot.metaData(truth.directory, ~shotid_t(0), false, true)) << c.rate;
        if (c.fault) {
            EXPECT_EQ(shot.cameras.size(), 2u) << c.rate;
            EXPECT_EQ(log.count(stream + ": frame rate"), 1) << c.rate << "\n" << log.text();
            EXPECT_EQ(log.count(std::string("(") + c.fault + ")"), 1) << c.rate << "\n" << log.text();
        } else {
            ASSERT_EQ(shot.cameras.size(), 3u) << c.rate << "\n" << log.text();
            EXPECT_EQ(log.count("is no camera's"), 0) << c.rate << "\n" << log.text();
        }
    }
}
