// Colour histograms: text forms, set operations, samples, smoothing, baking
// and combining.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include <opencv2/core.hpp>

#include "core/histogram_textures/HistogramClassifiers.h"
#include "core/misc/VellimException.h"
#include "core/skeleton/Skeleton.h"
#include "core/stream/VellimIStream.h"
#include "core/stream/VellimOStream.h"
#include "core/testutil/LogCapture.h"

namespace {

std::string print(const HistogramClassifier& h) {
    VellimOStringStream out(1 << 16);
    HistogramClassifiers::printHistogram(h, out);
    return std::string(out.str(), static_cast<size_t>(out.size()));
}

// The histogram starts default-constructed, so size and bins come from the text. With background
// set, the reader leaves the trailing colour triple unread.
HistogramClassifier readBack(const std::string& text, bool background = false) {
    HistogramClassifier h;
    VellimIStringStream in(text);
    HistogramClassifiers::readHistogramText(h, in, background);
    return h;
}

// Returns the message of a VellimException, or an empty string if nothing was thrown. Callers
// search the result for a fragment, so a missing exception fails the test as well.
std::string checkText(const std::function<void()>& f) {
    try {
        f();
    } catch (const VellimException& e) {
        return e.what();
    }
    return "";
}

TEST(HistogramText, FullLayoutRoundTrip) {
    HistogramClassifier h(Int3{16, 16, 16});
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (float& v : h.binsNormalized) v = u(rng) < 0.1f ? u(rng) : 0.0f;
    // The full layout starts with bin 0 itself, while the block layout starts with a size such as
    // 32, so the first number tells the two apart.
    h.binsNormalized[0] = 0.75f;
    h.color = Float3{0.25f, 0.5f, 1.0f};
    const std::string text = print(h);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    const HistogramClassifier back = readBack(text);
    EXPECT_EQ(back.histSize, (Int3{16, 16, 16}));
    // Half a unit in the sixth decimal, to allow for rounding in the text.
    for (size_t k = 0; k < 4096; ++k) EXPECT_NEAR(back.binsNormalized[k], h.binsNormalized[k], 5e-7f);
    EXPECT_EQ(back.color, h.color);
    // A first value of exactly 1 selects the full layout.
    h.binsNormalized[0] = 1.0f;
    EXPECT_FLOAT_EQ(readBack(print(h)).binsNormalized[0], 1.0f);
}

TEST(HistogramText, BlockLayout) {
    HistogramClassifier h(Int3{32, 32, 32});
    // Blocks start at multiples of 4, so bin (5, 9, 30) belongs to the block at (4, 8, 28). The
    // text below shows the three sizes, this origin and then the first bin values.
    h.binsNormalized[h.binIndex(5, 9, 30)] = 0.123456f;
    const std::string text = print(h);
    ASSERT_EQ(text.compare(0, 24, "   32 32 32 4 8 28  0.00"), 0) << text.substr(0, 40);
    // A -1 in place of a block origin ends the block list; the colour triple follows it.
    EXPECT_NE(text.find(" -1  0.0000  0.0000  0.0000\n"), std::string::npos);
    const HistogramClassifier back = readBack(text);
    for (size_t k = 0; k < back.binsNormalized.size(); ++k)
        EXPECT_NEAR(back.binsNormalized[k], h.binsNormalized[k], 1e-9f);

    // Negative values only: no blocks, all zeros.
    HistogramClassifier neg(Int3{32, 16, 64});
    neg.binsNormalized[7] = -0.5f;
    EXPECT_EQ(print(neg), "   32 16 64 -1  0.0000  0.0000  0.0000\n");
    const HistogramClassifier zeros = readBack(print(neg));
    EXPECT_EQ(zeros.histSize, (Int3{32, 16, 64}));
    EXPECT_EQ(std::count(zeros.binsNormalized.begin(), zeros.binsNormalized.end(), 0.0f), 32 * 16 * 64);
}

TEST(HistogramText, MalformedTextIsRefused) {
    // Origin 62 is inside a size of 64, but its block of four reaches past the edge, so the check
    // fails while values are being read. Origin 64 is refused at once, and so is a negative
    // saturation. The last two texts stop inside a block and inside the colour triple.
    const struct {
        std::string text;
        const char* message;
    } cases[] = {
        {"", "invalid file format while reading histogram"},
        {"0.5 0.25 x", "invalid file format while reading histogram"},
        {"   16 32 24 -1 0 0 0", "histSize[i] == 16 || histSize[i] == 32 || histSize[i] == 64"},
        {"   1e30 32 32 -1 0 0 0", "histSize[i] == 16"},
        {"   64 64 64 62 0 0 1 2", "c.x() < histSize.x() && c.y() < histSize.y() && c.z() < histSize.z()"},
        {"   64 64 64 64 0 0", "hh < histSize.x() && s < histSize.y() && v < histSize.z()"},
        {"   32 32 32 0 -8 0", "s >= 0 && v >= 0"},
        {"   32 32 32 0 0 0 1 2 3", "invalid file format while reading histogram"},
        {"   32 32 32 -1 0 0", "invalid file format while reading histogram"},
    };
    LogCapture quiet;
    for (const auto& c : cases) {
        const std::string e = checkText([&] { readBack(c.text); });
        EXPECT_NE(e.find(c.message), std::string::npos) << c.text << " -> " << e;
    }
    // The background's colour triple is left for the enclosing reader.
    std::string bg = print(HistogramClassifier(Int3{16, 16, 16}));
    VellimIStringStream in(bg + "next");
    HistogramClassifier h;
    HistogramClassifiers::readHistogramText(h, in, true);
    char rest[64];
    ASSERT_NE(in.gets(rest, sizeof(rest)), nullptr);
    EXPECT_STREQ(rest, "  0.0000  0.0000  0.0000\n");
}

TEST(HistogramSets, CopySubsetAppendEqualsRemove) {
    HistogramClassifiers a(4, Int3{16, 16, 16}, true);
    for (size_t i = 0; i < 4; ++i) {
        a.histograms[i].binsNormalized[i] = 1.0f;
        // The two colour sources differ on purpose, red here and green in the histogram.
        // getColor(2) returning (0, 2, 0) below shows that it reads the histogram's own colour.
        a.colors[i] = Float3{float(i), 0, 0};
        a.histograms[i].color = Float3{0, float(i), 0};
    }
    // bake throws unless this flag is set.
    a.isInitialized = true;
    a.bake(2.0f, 0.8f);
    const HistogramClassifiers copy(&a);
    EXPECT_TRUE(HistogramClassifiers::equals(&a, &copy));
    EXPECT_NE(copy.bakedTable.data, a.bakedTable.data); // deep copy
    EXPECT_EQ(cv::norm(copy.bakedTable, a.bakedTable, cv::NORM_INF), 0.0);
    EXPECT_EQ(copy.getColor(2), (Float3{0, 2, 0}));

    // The arguments are first index and count, so this takes entries 1 and 2. subset(2, 3) would
    // need entry 4 of a set that ends at 3. The baked table is not carried over.
    auto sub = a.subset(1, 2);
    ASSERT_EQ(sub->histograms.size(), 2u);
    EXPECT_EQ(sub->colors[0], (Float3{1, 0, 0}));
    EXPECT_TRUE(sub->bakedTable.empty());
    EXPECT_NE(checkText([&] { a.subset(2, 3); }).find("i < histogramCount && i < colorCount"), std::string::npos);

    HistogramClassifiers b(copy);
    // Equality has a tolerance: a difference of 1e-5 in one bin counts, one of 1e-7 does not.
    b.background.binsNormalized[3] = 1e-5f;
    EXPECT_FALSE(HistogramClassifiers::equals(&a, &b));
    b.background.binsNormalized[3] = 1e-7f;
    EXPECT_TRUE(HistogramClassifiers::equals(&a, &b));

    b.append(sub.get());
    EXPECT_EQ(b.histograms.size(), 6u);
    EXPECT_EQ(b.colors[5], (Float3{2, 0, 0}));
    // Same histogram size as b, so only the format can be the reason for the refusal; wide has the
    // same format and differs only in size.
    HistogramClassifiers old(1, Int3{16, 16, 16}, false);
    EXPECT_NE(checkText([&] { b.append(&old); }).find("ct != nullptr && ct->isNewFormat == isNewFormat"), std::string::npos);
    HistogramClassifiers wide(1, Int3{32, 32, 32}, true);
    LogCapture log;
    EXPECT_NE(checkText([&] { b.append(&wide); }).find("histSize == ct->histSize"), std::string::npos);
    EXPECT_EQ(log.count("histSize: (16, 16, 16), ct->histSize: (32, 32, 32)"), 1);

    HistogramClassifiers three(3, Int3{16, 16, 16}, true);
    for (size_t i = 0; i < 3; ++i) three.colors[i] = Float3{float(i), 0, 0};
    // Later entries move down together with their colours, so the former entry 1 is now at 0 and
    // index 2 is out of range.
    three.removeHistogram(0);
    ASSERT_EQ(three.histograms.size(), 2u);
    EXPECT_EQ(three.colors[0], (Float3{1, 0, 0}));
    EXPECT_NE(checkText([&] { three.removeHistogram(2); }).find("i < histograms.size()"), std::string::npos);
    // Index 0 exists, but the set was never initialised, and that alone must stop the write.
    HistogramClassifiers fresh(1);
    VellimOStringStream out(100);
    EXPECT_NE(checkText([&] { fresh.writeHistogram(0, out); }).find("isInitialized"), std::string::npos);
}

TEST(HistogramComputations, SamplesNormalisationAndColour) {
    HistogramClassifier h(Int3{16, 16, 16});
    h.addSample(Float3{0, 0, 0}, 1.0f);
    EXPECT_FLOAT_EQ(h.binsCount[0], 1.0f);
    h.addSample(Float3{1, 1, 1}, 1.0f);
    EXPECT_FLOAT_EQ(h.binsCount[4095], 1.0f);
    // The middle of the first axis lies halfway between bins 7 and 8 of 16, so the weight is split
    // evenly.
    h.addSample(Float3{0.5f, 0, 0}, 1.0f);
    EXPECT_FLOAT_EQ(h.binsCount[7], 0.5f);
    EXPECT_FLOAT_EQ(h.binsCount[8], 0.5f);
    EXPECT_THROW(h.addSample(Float3{-0.1f, 0, 0}, 1.0f), VellimException);

    HistogramClassifier empty(Int3{16, 16, 16});
    // There are no samples to divide by. The bins must stay 0 and not become NaN, and the colour
    // falls back to white.
    empty.normalize(false, true);
    EXPECT_EQ(empty.color, (Float3{1, 1, 1}));
    EXPECT_EQ(std::count(empty.binsNormalized.begin(), empty.binsNormalized.end(), 0.0f), 4096);

    // A bright saturated bin stays in place; a dark one spreads over many hue bins.
    HistogramClassifier bright(Int3{16, 16, 16});
    bright.binsCount[bright.binIndex(3, 12, 12)] = 4.0f;
    bright.normalize(true, true);
    EXPECT_NEAR(bright.binsNormalized[bright.binIndex(3, 12, 12)], 1.0f, 1e-3f);
    EXPECT_NEAR(bright.binsNormalized[bright.binIndex(4, 12, 12)], 0.0f, 1e-3f);
    HistogramClassifier dark(Int3{16, 16, 16});
    // Hue means little in the darkest value row, so one sample is expected in at least 13 of the
    // 16 hue bins and also in the next lower saturation.
    dark.binsCount[dark.binIndex(3, 8, 0)] = 1.0f;
    dark.normalize(true, false);
    int spread = 0;
    for (int hh = 0; hh < 16; ++hh) spread += dark.binsNormalized[dark.binIndex(hh, 8, 0)] > 0.0f;
    EXPECT_GE(spread, 13);
    EXPECT_GT(dark.binsNormalized[dark.binIndex(3, 7, 0)], 0.0f);
    EXPECT_EQ(dark.binsNormalized[dark.binIndex(3, 8, 1)], 0.0f); // value rows never mix

    // A single red bin: colour near pure red.
    HistogramClassifier red(Int3{16, 16, 16});
    red.binsNormalized[red.binIndex(0, 15, 15)] = 1.0f;
    red.computeColor();
    EXPECT_GT(red.color[0], 0.9f);
    EXPECT_LT(red.color[2], 0.1f);
    // The approximation is not exact at 0, so code must not rely on a result of 1 there. At -21 it
    // returns exactly 0.
    EXPECT_FLOAT_EQ(histogramFastExp(0.0f), 1.0017247f);
    EXPECT_EQ(histogramFastExp(-21.0f), 0.0f);
    EXPECT_NEAR(histogramFastExp(-1.0f), std::exp(-1.0f), 3e-3f);
}

TEST(HistogramComputations, BakeCacheAndCombine) {
    HistogramClassifiers c(1, Int3{16, 16, 16}, true);
    c.histograms[0].binsNormalized[1] = 1.0f; // fg 1, bg 0
    c.background.binsNormalized[2] = 0.8f;    // fg 0, bg 0.8 -> f = 1
    c.histograms[0].binsNormalized[3] = 2.0f;
    c.background.binsNormalized[3] = 1.0f; // f = 1 / (2 * 2 + 1) = 0.2
    EXPECT_THROW(c.bake(2.0f, 0.8f), VellimException); // not initialised
    c.isInitialized = true;
    // Negative arguments lead to weight 2 and mid probability 0.8, and the table is baked in the
    // same call.
    c.setSmoothing(-1.0f, -1.0f);
    EXPECT_FLOAT_EQ(c.bakedForegroundWeight, 2.0f);
    EXPECT_FLOAT_EQ(c.bakedMidProbability, 0.8f);
    // A bin that neither foreground nor background has filled counts as background.
    EXPECT_EQ(c.bakedTable.at<uint8_t>(0, 0), 0);
    EXPECT_EQ(c.bakedTable.at<uint8_t>(0, 1), 255);
    EXPECT_EQ(c.bakedTable.at<uint8_t>(0, 2), 0);
    // The weighted foreground is 2 * 2 = 4 against a background of 1, a share of 0.8. That equals
    // the mid probability, which maps to the middle of the byte range.
    EXPECT_EQ(c.bakedTable.at<uint8_t>(0, 3), 127);
    EXPECT_EQ(c.bakedTableTransposed.at<uint8_t>(3, 0), 127);

    cv::Mat t, tt;
    // An unchanged data pointer shows that the table was not allocated again. A change of just
    // 0.002 in the mid probability is enough for a new bake.
    const uint8_t* before = c.bakedTable.data;
    c.getBaked(t, tt, 2.0f, 0.8f);
    EXPECT_EQ(c.bakedTable.data, before); // cached
    EXPECT_EQ(t.at<uint8_t>(0, 3), 127);
    c.getBaked(t, tt, 2.0f, 0.802f);
    EXPECT_FLOAT_EQ(c.bakedMidProbability, 0.802f); // baked again

    HistogramClassifiers s(1, Int3{16, 16, 16}, true);
    s.isInitialized = true;
    s.histograms[0].binsNormalized[5] = 3.0f;
    s.background.binsNormalized[5] = 1.0f;
    s.histograms[0].binsNormalized[6] = 1.0f;
    auto combined = combineClassifiers({std::make_shared<HistogramClassifiers>(s)}, 2.0f, 0.8f);
    // A combined set is expressed against a background of 1, so 3 against 1 stays 3. Bin 6 has no
    // background and its ratio would be infinite; it is limited to 99.
    EXPECT_NEAR(combined->histograms[0].binsNormalized[5], 3.0f, 1e-5f);
    EXPECT_NEAR(combined->histograms[0].binsCount[6], 99.0f, 1e-3f);
    EXPECT_FLOAT_EQ(combined->background.binsNormalized[100], 1.0f);
    EXPECT_TRUE(combined->isInitialized);
    EXPECT_EQ(combined->bakedTable.rows, 1);
}

TEST(HistogramComputations, FinalizeAndMergedSkeletons) {
    HistogramClassifiers c(2, Int3{16, 16, 16}, false);
    c.addSamples(0, {Float3{1, 0, 0}, Float3{0.9f, 0.1f, 0.1f}}, {1.0f, 2.0f});
    c.addSamples(1, {Float3{0, 0, 1}}, {1.0f});
    c.addBackgroundSamples({Float3{0.5f, 0.5f, 0.5f}}, 1.0f);
    EXPECT_THROW(c.addSamples(0, {Float3{1, 0, 0}}, {}), VellimException);
    // Turns the set, created in the old format, into an initialised one in the new format and
    // bakes it, one table row per histogram.
    c.finalize(2.0f, 0.8f, true);
    EXPECT_TRUE(c.isNewFormat);
    EXPECT_TRUE(c.isInitialized);
    EXPECT_GT(c.histograms[0].color[0], 0.7f);
    EXPECT_GT(c.histograms[1].color[2], 0.7f);
    EXPECT_EQ(c.bakedTable.rows, 2);

    Skeleton merged;
    merged.classifiers = combineClassifiers({std::make_shared<HistogramClassifiers>(c)}, 2.0f, 0.8f);
    SubSkeleton sub;
    // Actor 7 owns the single entry at index 1 of the merged classifiers, so entry 0 of its own
    // set must be written there.
    sub.proxyOffset = 1;
    sub.numProxies = 1;
    merged.subSkeletons[7] = sub;
    auto actor = std::make_shared<Skeleton>();
    actor->proxies.resize(1);
    auto own = combineClassifiers({std::make_shared<HistogramClassifiers>(*c.subset(0, 1))}, 2.0f, 0.8f);
    // A colour no sample can produce, so finding it in the merged set proves that it was copied.
    own->colors[0] = Float3{9, 9, 9};
    actor->classifiers = own;
    LogCapture log;
    // Actor 8 has no sub-skeleton in merged. It is logged and passed over, and actor 7 is still
    // updated.
    updateMergedSkeletonHistograms(merged, {{7u, actor}, {8u, actor}});
    EXPECT_EQ(log.count("updateMergedSkeletonHistograms: actor 8 not in the mergedSkeleton!"), 1);
    EXPECT_EQ(merged.classifiers->colors[1], (Float3{9, 9, 9}));
    EXPECT_TRUE(HistogramClassifiers::equals(merged.classifiers.get(), merged.classifiers.get()));

    // A plain subset keeps its sampled background, whose counts are not 1 in every bin as the
    // update demands.
    actor->classifiers = std::make_shared<HistogramClassifiers>(*c.subset(0, 1)); // not combined
    EXPECT_NE(checkText([&] { updateMergedSkeletonHistograms(merged, {{7u, actor}}); })
                  .find("fabs(aC->background.binsCount[i] - 1.0f) < 0.000001f"),
              std::string::npos);
}

} // namespace
