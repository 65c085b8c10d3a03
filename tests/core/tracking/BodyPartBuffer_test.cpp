// Body-part maps: labels from the strongest feature, feature images in camera
// resolution (checked against OpenCV's Python warp), and the mosaic.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <opencv2/imgcodecs.hpp>

#include "core/image/ImageBuffer.h"
#include "core/misc/VellimException.h"
#include "core/tracking/BodyPartBuffer.h"
#include "testpaths.h"

namespace {

// A "bodyParts" group of 4 x 3 maps with the given ids; block i is filled
// with values[i]; the maps cover a 8 x 6 camera image at twice their scale.
BodyPartBuffer makeBuffer(const std::vector<int16_t>& ids, const std::vector<cv::Mat>& blocks) {
    BodyPartBuffer b;
    b.imageWidth = 8;
    b.imageHeight = 6;
    BodyPartBuffer::FeatureGroup g;
    g.featureIds = ids;
    g.mapWidth = 4;
    g.mapHeight = 3;
    // blockIndex is looked up by id and gives the block's place, -1 for none: ids {3, 5} give {-1,
    // -1, -1, 0, -1, 1}. A negative id gets no slot, but its block still takes a place, so in
    // {100, -1, 7} id 7 reads block 2.
    for (size_t i = 0; i < ids.size(); ++i) {
        if (ids[i] < 0) continue;
        if (g.blockIndex.size() <= size_t(ids[i])) g.blockIndex.resize(size_t(ids[i]) + 1, -1);
        g.blockIndex[size_t(ids[i])] = int32_t(i);
    }
    b.featureGroups["bodyParts"] = g;
    BodyPartBuffer::FeatureData d;
    // The blocks are stacked downwards: block i takes rows 3i to 3i + 2. At least one block is
    // needed, even for an empty id list.
    cv::vconcat(blocks, d.maps);
    const float M[9] = {2, 0, 0, 0, 2, 0, 0, 0, 1}; // column-major: scale 2
    std::copy(M, M + 9, d.inverseTransformation);
    b.featureData["bodyParts"] = d;
    return b;
}

// Takes the 12 values row by row. More would be written past the matrix, and fewer would leave the
// remaining pixels uninitialised.
cv::Mat block(std::initializer_list<uint8_t> v) {
    cv::Mat m(3, 4, CV_8UC1);
    std::copy(v.begin(), v.end(), m.begin<uint8_t>());
    return m;
}

} // namespace

// In the tie case the first pixel has 10 against 20 and goes to id 5, the second has 200 against
// 100 and goes to id 3, and the third has 50 twice and stays with id 3, which comes first in the
// list. Where both values are 0 no feature wins and the label is 0.
TEST(BodyPartBuffer, LabelsFollowTheStrongestFeature) {
    const cv::Mat zero = cv::Mat::zeros(3, 4, CV_8UC1);
    struct Case {
        const char* name;
        std::vector<int16_t> ids;
        std::vector<cv::Mat> blocks;
        std::vector<int32_t> expected; // 12 labels, row by row
    } cases[] = {
        {"empty id list", {}, {zero}, std::vector<int32_t>(12, 0)},
        {"strongest wins, ties keep the earlier",
         {3, 5},
         {block({10, 200, 50, 0, 0, 0, 0, 0, 0, 0, 0, 9}), block({20, 100, 50, 0, 0, 0, 0, 0, 0, 0, 0, 9})},
         {5, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 3}},
        {"id 0 competes with 255 minus its value",
         {0, 4},
         {block({0, 255, 255, 200, 0, 0, 0, 0, 0, 0, 0, 0}), block({254, 1, 0, 60, 0, 0, 0, 0, 0, 0, 0, 0})},
         // 255 beats everything; 255 - 200 = 55 loses to 60; a score of 0 keeps label 0.
         {0, 4, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"ids out of 0..99 skipped, later ids read their own blocks",
         {100, -1, 7},
         {block({255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}), block({250, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
          block({0, 0, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
         {0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BodyPartBuffer b = makeBuffer(c.ids, c.blocks);
        const cv::Mat labels = b.getBodyPartImage(false, false);
        ASSERT_EQ(labels.type(), CV_32SC1);
        // The iterators walk the labels row by row, the order in which the expected values are
        // written.
        std::vector<int32_t> got(labels.begin<int32_t>(), labels.end<int32_t>());
        EXPECT_EQ(got, c.expected);
        // At image resolution (scale 2, nearest): pixel (2x, 2y) shows label (x, y).
        const cv::Mat big = b.getBodyPartImage(true, false);
        ASSERT_EQ(big.size(), cv::Size(8, 6));
        // Only the even pixels correspond exactly to a map pixel at this scale; those between them
        // are not compared.
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) EXPECT_EQ(big.at<int32_t>(2 * y, 2 * x), labels.at<int32_t>(y, x));
        // Coloured: label 0 black, others fully saturated and bright.
        const cv::Mat colour = b.getBodyPartImage(false, true);
        for (int i = 0; i < 12; ++i) {
            // Index i counts along the rows of four: i = 6 is row 1, column 2.
            const cv::Vec3b p = colour.at<cv::Vec3b>(i / 4, i % 4);
            if (c.expected[size_t(i)] == 0) {
                EXPECT_EQ(p, cv::Vec3b(0, 0, 0));
            } else {
                // At full brightness the strongest channel is 255 whatever hue the label gets, so
                // the test need not know the colour table.
                EXPECT_EQ(std::max({p[0], p[1], p[2]}), 255);
            }
        }
    }
}

TEST(BodyPartBuffer, MissingGroupsAndBlocks) {
    const BodyPartBuffer b = makeBuffer({2, 6}, {cv::Mat::zeros(3, 4, CV_8UC1), cv::Mat::ones(3, 4, CV_8UC1)});
    // An unknown group is an error, unlike an unknown id within a known group, which gives a black
    // image below.
    EXPECT_THROW(b.getFeatureIds("hands"), VellimException);
    EXPECT_THROW(b.getInverseTransformation("hands"), VellimException);
    // Ids without a block give a zero image of the camera's size.
    for (int16_t id : {3, 40}) {
        // The table ends at id 6, so id 3 finds an entry of -1 while id 40 lies past the end; both
        // ways of having no block must give the same result.
        const cv::Mat f = b.getFeatureImage("bodyParts", id);
        EXPECT_EQ(f.size(), cv::Size(8, 6));
        EXPECT_EQ(cv::countNonZero(f), 0);
    }
    // The unshifted affine is the stored matrix's top rows.
    const cv::Mat A = b.getInverseAffine("bodyParts");
    EXPECT_EQ(A.at<float>(0, 0), 2.0f);
    // Aligning pixel centres at scale 2 would put 0.5 here, since 2 * 0.5 - 0.5 = 0.5; zero shows
    // that no such shift was added.
    EXPECT_EQ(A.at<float>(0, 2), 0.0f);
}

// The feature images against cv2.warpAffine of the same maps with the
// pixel-centre shift worked out in Python.
TEST(BodyPartBuffer, FeatureImagesMatchOpenCvPython) {
    // The exit status is nonzero when the interpreter is missing as well as when either module
    // fails to import.
    if (std::system("/usr/bin/python3 -c 'import cv2, numpy' >/dev/null 2>&1") != 0)
        ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 with OpenCV and numpy is not available";
    BodyPartBuffer b;
    b.imageWidth = 97;
    b.imageHeight = 61;
    BodyPartBuffer::FeatureGroup g;
    // The ids are not in ascending order, so block order and id order differ: id 4 reads block 0,
    // id 1 block 1 and id 9 block 2. Mixing up the two orders would pick the wrong map.
    g.featureIds = {4, 1, 9};
    g.blockIndex = {-1, 1, -1, -1, 0, -1, -1, -1, -1, 2};
    g.mapWidth = 23;
    g.mapHeight = 17;
    b.featureGroups["bodyParts"] = g;
    BodyPartBuffer::FeatureData d;
    d.maps = cv::Mat(3 * 17, 23, CV_8UC1);
    // The upper bound is exclusive, so the values cover 0 to 255.
    cv::randu(d.maps, 0, 256);
    // A rotation and scale with an offset, column-major.
    const float M[9] = {3.9f, 0.6f, 0, -0.5f, 3.7f, 0, 4.25f, -2.5f, 1};
    // Read by columns, a map point (x, y) goes to (3.9x - 0.5y + 4.25, 0.6x + 3.7y - 2.5) in the
    // camera image.
    std::copy(M, M + 9, d.inverseTransformation);
    b.featureData["bodyParts"] = d;

    const std::string dir = orvanti_test::binaryDir() + "/bodypart_warp";
    // With -p a folder left by an earlier run is no error, and the quotes keep a path with spaces
    // in one piece.
    std::system(("mkdir -p '" + dir + "'").c_str());
    // PNG is lossless, so the script compares the very pixel values used here.
    cv::imwrite(dir + "/maps.png", d.maps);
    cv::imwrite(dir + "/all.png", b.getFeatureImage("bodyParts", -1));
    for (int id : {4, 1, 9}) cv::imwrite(dir + "/id" + std::to_string(id) + ".png", b.getFeatureImage("bodyParts", int16_t(id)));
    std::ofstream meta(dir + "/meta.txt");
    // The text file holds the camera and map sizes, then the nine matrix values still column by
    // column, then the ids in block order.
    meta << "97 61 23 17\n";
    for (float v : M) meta << v << " ";
    meta << "\n4 1 9\n";
    // Closed before the script starts; otherwise the text could still sit in the stream's buffer
    // while the script reads the file.
    meta.close();
    const std::string cmd = "/usr/bin/python3 '" + std::string(ORVANTI_TEST_TOOLS) + "/body_part_warp_check.py' '" + dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

TEST(BodyPartBuffer, MosaicIsOneImageWidePerFeaturePlusTheImage) {
    auto bp = std::make_shared<BodyPartBuffer>(makeBuffer({1, 2, 3}, {cv::Mat(3, 4, CV_8UC1, cv::Scalar(200)),
                                                                      cv::Mat::zeros(3, 4, CV_8UC1),
                                                                      cv::Mat(3, 4, CV_8UC1, cv::Scalar(90))}));
    // Must equal the camera in the image's videoframe_t below, because visualize refuses a buffer
    // whose camera has no image.
    bp->cameraId = 2;
    cv::Mat rgb(6, 8, CV_8UC3, cv::Scalar(10, 20, 30));
    auto image = ImageBuffer::fromColorImage(rgb, true, 0, videoframe_t{2, 0}, FULL);
    const cv::Mat m = BodyPartBuffer::visualize(std::vector<std::shared_ptr<ImageBuffer>>{image}, {bp}, "bodyParts");
    // Three features and the camera image make four panels of 8 pixels, 32 in all, at the image's
    // own height.
    ASSERT_EQ(m.size(), cv::Size(8 * 4, 6));
    // A largest difference of 0 means that the first panel is the camera image unchanged in every
    // channel.
    EXPECT_EQ(cv::norm(m(cv::Rect(0, 0, 8, 6)), rgb, cv::NORM_INF), 0.0);
    EXPECT_TRUE(BodyPartBuffer::visualize(std::vector<std::shared_ptr<ImageBuffer>>{image}, {}, "bodyParts").empty());
    // The only image is from camera 2, so the buffer now has no partner; the call must throw and
    // not pair the two by their place in the lists.
    bp->cameraId = 5;
    EXPECT_THROW(BodyPartBuffer::visualize(std::vector<std::shared_ptr<ImageBuffer>>{image}, {bp}, "bodyParts"),
                 VellimException);
}
