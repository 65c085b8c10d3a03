/*
 * Checks that a background model shares the images it is built from, while copy() and
 * setBackgroundImage() give it pixels of its own, so later writes to the caller's images cannot
 * reach the copy.
 */
#include "core/buffer/BackgroundModelBuffer.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

// A copy owns its images (the original may be changed afterwards) and starts
// without an occluder; construction shares the caller's images.
TEST(BackgroundModelBuffer, CopyIsDeepAndDropsTheOccluder) {
    cv::Mat background(4, 6, CV_8UC3, cv::Scalar(10, 20, 30));
    cv::Mat noise(4, 6, CV_8UC4, cv::Scalar(1, 2, 3, 255));
    BackgroundModelBuffer model(3, 1234, background, noise);
    model.setOccluder(cv::Mat(4, 6, CV_8UC1, cv::Scalar(255)));
    EXPECT_EQ(model.getCameraNumber(), 3);
    EXPECT_EQ(model.typeId, BUFFER_TYPE_BACKGROUND_MODEL);
    // Equal data pointers mean shared pixels, since copying a cv::Mat copies only its header.
    EXPECT_EQ(model.getBackgroundImage().data, background.data);

    auto copied = model.copy();
    auto* c = dynamic_cast<BackgroundModelBuffer*>(copied.get());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->getCameraNumber(), 3);
    EXPECT_EQ(c->timestamp, 1234);
    EXPECT_NE(c->getBackgroundImage().data, background.data);
    EXPECT_TRUE(c->getOccluder().empty());
    background.setTo(cv::Scalar(0, 0, 0));
    EXPECT_EQ(c->getBackgroundImage().at<cv::Vec3b>(2, 2), cv::Vec3b(10, 20, 30));
    // countNonZero takes a single channel, so reshape(1) turns the 4 by 6 image of four channels
    // into 4 by 24 plain values.
    EXPECT_EQ(cv::countNonZero(c->getNoiseImage().reshape(1) != noise.reshape(1)), 0);

    // setBackgroundImage copies too.
    cv::Mat other(2, 2, CV_8UC3, cv::Scalar(7, 7, 7));
    c->setBackgroundImage(other);
    other.setTo(cv::Scalar(0, 0, 0));
    EXPECT_EQ(c->getBackgroundImage().at<cv::Vec3b>(1, 1), cv::Vec3b(7, 7, 7));
    uint8_t room[8];
    EXPECT_EQ(model.pack(room, sizeof room), 0u);
}
