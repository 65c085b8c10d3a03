// Histogram records, copying and combining sets, and the histogram text of the
// skeleton file.
#include "core/histogram_textures/HistogramClassifiers.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/stream/CNumericLocale.h"
#include "core/stream/VellimIStream.h"
#include "core/stream/VellimOStream.h"

namespace {

// Gives the check conditions the (x, y, z) spelling of the size triples.
struct Triple {
    int a, b, c;
    int x() const { return a; }
    int y() const { return b; }
    int z() const { return c; }
};

// Selects the text form in printHistogram: this size is written as a plain list of all bins, every
// other size as blocks of 4 x 4 x 4.
bool isSixteenCube(const Int3& s) { return s[0] == 16 && s[1] == 16 && s[2] == 16; }

// Common exit of readHistogramText for a number that is absent or malformed.
[[noreturn]] void histogramFormatError() { raiseError("invalid file format while reading histogram"); }

// Appends formatted text to a line buffer, so that one histogram costs one
// stream write.
void appendTo(std::string& line, const char* format, double v) {
    char buf[64];
    const int n = std::snprintf(buf, sizeof(buf), format, v);
    // snprintf answers the length the full text would have had, so a result of 64 or more means
    // that only 63 characters were stored and the count is cut to that. A negative result, an
    // encoding error, appends nothing.
    if (n > 0) line.append(buf, static_cast<size_t>(n < static_cast<int>(sizeof(buf)) ? n : sizeof(buf) - 1));
}

} // namespace

// ------------------------------------------------------------------ one histogram

HistogramClassifier::HistogramClassifier(const Int3& size) { setHistSize(size); }

// Resizing discards the contents: both bin lists and the colour go back to zero, so values must be
// stored after this call. A negative size counts as zero and leaves the histogram without bins.
void HistogramClassifier::setHistSize(const Int3& size) {
    histSize = size;
    std::array<uint8_t, 256>* lookups[3] = {&hueLookup, &saturationLookup, &valueLookup};
    std::vector<float>* edges[3] = {&hueEdges, &saturationEdges, &valueEdges};
    for (int a = 0; a < 3; ++a) {
        const int n = size[a] > 0 ? size[a] : 0;
        // Maps an 8-bit component to its bin, rounding down. With n = 16, c = 100 gives 1600 / 256
        // = 6 and c = 255 gives 4080 / 256 = 15, so the result stays below n.
        for (int c = 0; c < 256; ++c) (*lookups[a])[static_cast<size_t>(c)] = static_cast<uint8_t>(n * c / 256);
        edges[a]->resize(static_cast<size_t>(n) + 1);
        // n bins have n + 1 edges, evenly spaced from 0 to 1; for n = 16 they are 0, 0.0625, 0.125
        // and so on. A zero size keeps the single edge 0 and avoids the division.
        for (int k = 0; k <= n; ++k) (*edges[a])[static_cast<size_t>(k)] = n ? static_cast<float>(k) / n : 0.0f;
    }
    const size_t bins = static_cast<size_t>(size[0] > 0 ? size[0] : 0) * static_cast<size_t>(size[1] > 0 ? size[1] : 0) *
                        static_cast<size_t>(size[2] > 0 ? size[2] : 0);
    binsCount.assign(bins, 0.0f);
    binsNormalized.assign(bins, 0.0f);
    color = Float3{0, 0, 0};
}

// Hue varies fastest, then saturation, then value. In a 16 x 16 x 16 histogram (1, 2, 3) gives 1 +
// 16 * (2 + 16 * 3) = 801. The text reader and writer walk the bins in this same order.
uint32_t HistogramClassifier::binIndex(int h, int s, int v) const {
    const Triple c{h, s, v};
    const Triple histSize{this->histSize[0], this->histSize[1], this->histSize[2]};
    VELLIM_CHECK(c.x() >= 0 && c.y() >= 0 && c.z() >= 0);
    VELLIM_CHECK(c.x() < histSize.x() && c.y() < histSize.y() && c.z() < histSize.z());
    const uint32_t ret = static_cast<uint32_t>(h + histSize.x() * (s + histSize.y() * v));
    // The size triple is a public field, so it can be changed without setHistSize; this compares
    // the index with the bins that really exist.
    VELLIM_CHECK(ret < binsNormalized.size());
    return ret;
}

// ------------------------------------------------------------------ sets

HistogramClassifiers::HistogramClassifiers(size_t count, const Int3& size, bool newFormat)
    : histograms(count, HistogramClassifier(size)), colors(count, Float3{0, 0, 0}), background(size), histSize(size),
      isNewFormat(newFormat) {}

HistogramClassifiers::HistogramClassifiers(const HistogramClassifiers* tex) {
    VELLIM_CHECK(tex != nullptr);
    *this = *tex;
}

// Only the base is copied in the initializer list; the members start from their defaults and are
// then filled by the assignment, which keeps the copying rules in one place.
HistogramClassifiers::HistogramClassifiers(const HistogramClassifiers& other) : Classifiers(other) { *this = other; }

HistogramClassifiers& HistogramClassifiers::operator=(const HistogramClassifiers& other) {
    if (this == &other) return *this;
    histograms = other.histograms;
    colors = other.colors;
    background = other.background;
    histSize = other.histSize;
    isInitialized = other.isInitialized;
    isNewFormat = other.isNewFormat;
    // Assigning a cv::Mat shares its pixels, so the tables are cloned; otherwise rebaking one set
    // could alter the tables of its copy.
    bakedTable = other.bakedTable.clone();
    bakedTableTransposed = other.bakedTableTransposed.clone();
    bakedMidProbability = other.bakedMidProbability;
    bakedForegroundWeight = other.bakedForegroundWeight;
    return *this;
}

HistogramClassifiers::~HistogramClassifiers() = default;

// Copies count histograms and their colours from startIndex on, with the background and the flags.
// The baked tables are not carried over and start empty in the result. A count of zero or less
// gives a set without histograms.
std::shared_ptr<HistogramClassifiers> HistogramClassifiers::subset(int startIndex, int count) const {
    auto ret = std::make_shared<HistogramClassifiers>(static_cast<size_t>(count > 0 ? count : 0), histSize, isNewFormat);
    ret->background = background;
    ret->isInitialized = isInitialized;
    const int64_t histogramCount = static_cast<int64_t>(histograms.size());
    const int64_t colorCount = static_cast<int64_t>(colors.size());
    const int64_t retHistograms = static_cast<int64_t>(ret->histograms.size());
    const int64_t retColors = static_cast<int64_t>(ret->colors.size());
    // The index is 64 bits wide so that startIndex + count cannot overflow int.
    for (int64_t i = startIndex; i < static_cast<int64_t>(startIndex) + count; ++i) {
        // Both lists are checked because their lengths can differ: readHistogram grows the
        // histograms but not the colours.
        VELLIM_CHECK(i >= 0 && i < histogramCount && i < colorCount);
        VELLIM_CHECK(i - startIndex >= 0 && i - startIndex < retHistograms && i - startIndex < retColors);
        ret->histograms[static_cast<size_t>(i - startIndex)] = histograms[static_cast<size_t>(i)];
        ret->colors[static_cast<size_t>(i - startIndex)] = colors[static_cast<size_t>(i)];
    }
    return ret;
}

// Adds the other set's histograms and colours behind the present ones, so existing indices keep
// their meaning. This set's background and baked tables stay as they were.
void HistogramClassifiers::append(const HistogramClassifiers* ct) {
    VELLIM_CHECK(ct != nullptr && ct->isNewFormat == isNewFormat);
    // Logged ahead of the size check, so that a mismatch leaves both sizes in the log.
    logNote("histSize: (%d, %d, %d), ct->histSize: (%d, %d, %d)", histSize[0], histSize[1], histSize[2],
            ct->histSize[0], ct->histSize[1], ct->histSize[2]);
    const size_t tsize = ct->histograms.size();
    VELLIM_CHECK(histSize == ct->histSize);
    VELLIM_CHECK(tsize == ct->colors.size());
    histograms.insert(histograms.end(), ct->histograms.begin(), ct->histograms.end());
    colors.insert(colors.end(), ct->colors.begin(), ct->colors.end());
}

// Compares the normalized bins of the backgrounds and histograms, pair by pair in order. Colours,
// sample counts, flags and baked tables do not take part, so sets that differ only there are
// equal.
bool HistogramClassifiers::equals(const HistogramClassifiers* a, const HistogramClassifiers* b) {
    VELLIM_CHECK(a != nullptr && b != nullptr);
    if (a->histograms.size() != b->histograms.size() || a->histSize != b->histSize) return false;
    const size_t n = a->background.binsCount.size();
    auto sameBins = [n](const std::vector<float>& x, const std::vector<float>& y) {
        // A list shorter than the background's bin count cannot be walked up to n, so such a pair
        // has to match exactly, length included.
        if (x.size() < n || y.size() < n) return x.size() == y.size() && x == y;
        // Bins may differ by up to 1e-6. The negated comparison also makes a NaN count as a
        // difference, which a plain greater-than test would let through.
        for (size_t k = 0; k < n; ++k)
            if (!(std::fabs(x[k] - y[k]) <= 1e-6f)) return false;
        return true;
    };
    if (!sameBins(a->background.binsNormalized, b->background.binsNormalized)) return false;
    for (size_t i = 0; i < a->histograms.size(); ++i)
        if (!sameBins(a->histograms[i].binsNormalized, b->histograms[i].binsNormalized)) return false;
    return true;
}

// Later histograms move down by one index. The colour is erased only if the shorter colour list
// reaches that far. Baked tables are left untouched.
void HistogramClassifiers::removeHistogram(size_t i) {
    VELLIM_CHECK(i < histograms.size());
    histograms.erase(histograms.begin() + static_cast<long>(i));
    if (i < colors.size()) colors.erase(colors.begin() + static_cast<long>(i));
}

// Answers the colour stored in the histogram itself, the one the text reader fills, not the entry
// of the set's separate colour list.
Float3 HistogramClassifiers::getColor(size_t i) const {
    VELLIM_CHECK(i < histograms.size());
    return histograms[i].color;
}

// ------------------------------------------------------------------ text

void HistogramClassifiers::printHistogram(const HistogramClassifier& h, VellimOStream& out) {
    std::string line;
    {
        // snprintf follows the numeric locale; a decimal comma would break the numbers for the
        // reader. The scope ends before the stream write, which needs no number formatting.
        ScopedCNumericLocale c;
        const std::vector<float>& bins = h.binsNormalized;
        if (isSixteenCube(h.histSize)) {
            // A bin such as 0.5 takes 10 characters: the separator, the sign position and
            // 0.500000. The extra 32 hold three colour numbers of about 8 characters each and the
            // line end.
            line.reserve(bins.size() * 10 + 32);
            for (float v : bins) appendTo(line, " % 7.6f", v);
            appendTo(line, " % 7.4f", h.color[0]);
            appendTo(line, " % 7.4f", h.color[1]);
            appendTo(line, " % 7.4f", h.color[2]);
            line += '\n';
        } else {
            const int H = h.histSize[0], S = h.histSize[1], V = h.histSize[2];
            char buf[64];
            // The block form starts with the three sizes. The reader tells it from the plain form
            // by its first number being above 1.
            std::snprintf(buf, sizeof(buf), "   %d %d %d", H, S, V);
            line += buf;
            // Answers 0 outside the grid, so blocks that overhang a size that is not a multiple of
            // 4 are padded with zeros.
            auto at = [&](int hh, int ss, int vv) -> float {
                const size_t k = static_cast<size_t>(hh) + static_cast<size_t>(H) * (ss + static_cast<size_t>(S) * vv);
                return (hh < H && ss < S && vv < V && k < bins.size()) ? bins[k] : 0.0f;
            };
            for (int vb = 0; vb < V; vb += 4)
                for (int sb = 0; sb < S; sb += 4)
                    for (int hb = 0; hb < H; hb += 4) {
                        // Blocks without a positive bin are left out, which keeps sparse
                        // histograms short; the reader gets them back as zeros. The flag also
                        // stands in the two outer loop conditions, since the break leaves only the
                        // innermost loop.
                        bool any = false;
                        for (int v = vb; v < vb + 4 && !any; ++v)
                            for (int s = sb; s < sb + 4 && !any; ++s)
                                for (int hh = hb; hh < hb + 4; ++hh)
                                    if (at(hh, s, v) > 0.0f) {
                                        any = true;
                                        break;
                                    }
                        if (!any) continue;
                        std::snprintf(buf, sizeof(buf), " %d %d %d", hb, sb, vb);
                        line += buf;
                        // Writes all 64 values of the block, hue fastest, scaled by 1000 to keep
                        // three more digits under the six-decimal format: 0.0000125 is written as
                        // 0.012500. The reader multiplies by 0.001.
                        for (int v = vb; v < vb + 4; ++v)
                            for (int s = sb; s < sb + 4; ++s)
                                for (int hh = hb; hh < hb + 4; ++hh)
                                    appendTo(line, " % 7.6f", static_cast<double>(at(hh, s, v)) * 1000.0);
                    }
            // Ends the block list; a block's hue corner is never negative, so the mark cannot be
            // mistaken for one.
            line += " -1";
            appendTo(line, " % 7.4f", h.color[0]);
            appendTo(line, " % 7.4f", h.color[1]);
            appendTo(line, " % 7.4f", h.color[2]);
            line += '\n';
        }
    }
    out.printf("%s", line.c_str());
}

void HistogramClassifiers::readHistogramText(HistogramClassifier& h, VellimIStream& in, bool isBackground) {
    float x = 0.0f;
    if (!in.scanf(1, " %f", &x)) histogramFormatError();
    // A first number above 1 is taken as the hue size of the block form, anything else as bin 0 of
    // the plain form. A line starting with 32 16 16 is thus read as blocks, one starting with
    // 0.002 as 4096 plain bins.
    if (x > 1.0f) {
        int sizes[3] = {0, 0, 0};
        // Converting a float beyond the int range is undefined, so huge values become 0, which the
        // size check below rejects.
        sizes[0] = (x < 1000000.0f) ? static_cast<int>(x) : 0;
        if (!in.scanf(1, " %d", &sizes[1]) || !in.scanf(1, " %d", &sizes[2])) histogramFormatError();
        for (int i = 0; i < 3; ++i) {
            const int* histSize = sizes;
            VELLIM_CHECK(histSize[i] == 16 || histSize[i] == 32 || histSize[i] == 64);
        }
        // Zeroes every bin, which the blocks absent from the text rely on, and must come before
        // the colour is read because it resets that too.
        h.setHistSize(Int3{sizes[0], sizes[1], sizes[2]});
        const Triple histSize{sizes[0], sizes[1], sizes[2]};
        for (;;) {
            int hb = 0;
            if (!in.scanf(1, " %d", &hb)) histogramFormatError();
            // Any negative number ends the blocks, and the colour follows.
            if (hb < 0) {
                if (!in.scanf(3, " %f %f %f", &h.color[0], &h.color[1], &h.color[2])) histogramFormatError();
                break;
            }
            int sb = 0, vb = 0;
            if (!in.scanf(2, " %d %d", &sb, &vb)) histogramFormatError();
            {
                const int s = sb, v = vb;
                const int& hh = hb;
                // Only the block's corner is checked here. A corner such as 14 in a size of 16
                // passes, and binIndex then stops at the first bin outside the grid.
                VELLIM_CHECK(s >= 0 && v >= 0);
                VELLIM_CHECK(hh < histSize.x() && s < histSize.y() && v < histSize.z());
            }
            for (int v = vb; v < vb + 4; ++v)
                for (int s = sb; s < sb + 4; ++s)
                    for (int hh = hb; hh < hb + 4; ++hh) {
                        const uint32_t k = h.binIndex(hh, s, v);
                        float value = 0.0f;
                        if (!in.scanf(1, " %f", &value)) histogramFormatError();
                        // Undoes the writer's scale of 1000. Only the normalized bins are restored
                        // from text; the sample counts stay zero.
                        h.binsNormalized[k] = static_cast<float>(0.001 * static_cast<double>(value));
                    }
        }
        return;
    }
    h.setHistSize(Int3{16, 16, 16});
    h.binsNormalized[0] = x;
    // Bin 0 was already consumed as the number that decided the form, so reading resumes at bin 1.
    for (size_t k = 1; k < h.binsNormalized.size(); ++k)
        if (!in.scanf(1, " %f", &h.binsNormalized[k])) histogramFormatError();
    if (!isBackground && !in.scanf(3, " %f %f %f", &h.color[0], &h.color[1], &h.color[2])) histogramFormatError();
}

void HistogramClassifiers::writeHistogram(size_t i, VellimOStream& out) const {
    VELLIM_CHECK(isInitialized);
    VELLIM_CHECK(i < histograms.size());
    printHistogram(histograms[i], out);
}

void HistogramClassifiers::writeBackground(VellimOStream& out) const {
    VELLIM_CHECK(isInitialized);
    // Sets of the old format have no background text: nothing is written here, and readBackground
    // likewise returns without touching the stream.
    if (isNewFormat) printHistogram(background, out);
}

// An index past the end grows the set, and any gap is filled with empty histograms. The colour
// read goes into the histogram only, not into the set's colour list.
void HistogramClassifiers::readHistogram(size_t i, VellimIStream& in) {
    if (i >= histograms.size()) histograms.resize(i + 1, HistogramClassifier(histSize));
    readHistogramText(histograms[i], in, false);
    // The first histogram read decides the size of the set; every later one must have the same
    // size.
    if ((histSize[0] == 0 && histSize[1] == 0 && histSize[2] == 0) || !isInitialized)
        histSize = histograms[i].histSize;
    else
        VELLIM_CHECK(histSize == histograms[i].histSize);
    isInitialized = true;
}

void HistogramClassifiers::readBackground(VellimIStream& in) {
    if (!isNewFormat) return;
    readHistogramText(background, in, true);
    // The background never sets the size. A default-built set expects 16 x 16 x 16 until
    // readHistogram adopts another size, so for other sizes a histogram has to be read first.
    VELLIM_CHECK(histSize == background.histSize);
    isInitialized = true;
}
