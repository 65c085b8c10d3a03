// The chart-level blocks of the chart text format (Chart, ChartParams,
// ChartQParams, ChartReferenceParams) and the import of a chart CSV file.
#include "common/chart/Chart.h"
#include "common/chart/ChartText.h"

#include "core/misc/log.h"

namespace {

// The stored number acts as a truth value: 0 clears the flag and any other integer sets it, so "2"
// reads as true. A missing or empty entry leaves the field as it was, so a block that lacks some
// keys can still be read. Text that does not start with a number throws ChartTextError.
void readFlag(const KeyValueMap& map, const char* key, bool& field) {
    if (hasValue(map, key)) field = parseChartInt(keyValue(map, key), key) != 0;
}
// The field is assigned only after the parse has returned, so a value that throws leaves it at its
// old value.
void readInt(const KeyValueMap& map, const char* key, int32_t& field) {
    if (hasValue(map, key)) field = parseChartInt(keyValue(map, key), key);
}
// The text is parsed as a double and then narrowed, so a number too large for a float becomes an
// infinity: "1e39" gives +infinity here, while parseChartFloat throws for it.
void readReal(const KeyValueMap& map, const char* key, float& field) {
    if (hasValue(map, key)) field = parseChartDoubleAsFloat(keyValue(map, key), key);
}
// An empty value never reaches chartColorFromText; the field then keeps its present colour.
void readColor(const KeyValueMap& map, const char* key, ChartColor& field) {
    if (hasValue(map, key)) field = chartColorFromText(keyValue(map, key));
}

// The first %d takes the expected version and the second the one found, in the order
// checkBlockVersion passes them. Both Chart::deserializeFromString and the CSV import use this
// text, and both expect version 2.
const char* const CHART_VERSION_NOTE = "Chart: Current version is %d, loading Chart with version %d";

// Hands the values of prefix + i (i below the count entry) to read, in index
// order; only entries present are visited, whatever the count says.
template <class Read>
void readIndexed(const KeyValueMap& map, const std::string& countKey, const std::string& prefix, Read read) {
    // Without a count entry nothing is read, even when indexed entries are present.
    if (!hasValue(map, countKey)) return;
    // A count that is not a number throws; zero or a negative count makes presentIndices return an
    // empty list.
    const int32_t n = parseChartInt(keyValue(map, countKey), countKey);
    // With a count of 3 and only "curve0" and "curve2" present, read is called for 0 and then for
    // 2. The key rebuilt by to_string is the one presentIndices found, because that function skips
    // numbers with leading zeros. An exception from read ends the loop and passes to the caller.
    for (int64_t i : presentIndices(map, prefix, n)) read(keyValue(map, prefix + std::to_string(i)));
}

} // namespace

// Writes one entry per field under the key that deserializeFromString looks up, so a key renamed
// or added here has to change there too. The chartNumber overload follows the field's type: flags
// become "1" or "0", integers are written in full, and floats go through a stream.
std::string ChartParams::serializeToString(const std::string& sep, const std::string& end) const {
    std::string out;
    // This must stay equal to the version passed to checkBlockVersion in deserializeFromString, or
    // reading back a freshly written block logs a version note.
    appendEntry(out, "version", sep, "1", end);
    appendEntry(out, "showMinimas", sep, chartNumber(showMinimas), end);
    appendEntry(out, "showMaximas", sep, chartNumber(showMaximas), end);
    appendEntry(out, "showExtremeLines", sep, chartNumber(showExtremeLines), end);
    appendEntry(out, "showGridX", sep, chartNumber(showGridX), end);
    appendEntry(out, "showGridY", sep, chartNumber(showGridY), end);
    appendEntry(out, "showZeroLineGridY", sep, chartNumber(showZeroLineGridY), end);
    appendEntry(out, "gridsCountX", sep, chartNumber(gridsCountX), end);
    appendEntry(out, "gridsCountY", sep, chartNumber(gridsCountY), end);
    // Floats keep six significant digits, so a round trip can change a value slightly: 0.1234567
    // is written as 0.123457.
    appendEntry(out, "gridOffsetX", sep, chartNumber(gridOffsetX), end);
    appendEntry(out, "gridOffsetY", sep, chartNumber(gridOffsetY), end);
    appendEntry(out, "fullGridX", sep, chartNumber(fullGridX), end);
    appendEntry(out, "fullGridY", sep, chartNumber(fullGridY), end);
    appendEntry(out, "timeStretch", sep, chartNumber(timeStretch), end);
    appendEntry(out, "timeRange", sep, chartNumber(timeRange), end);
    appendEntry(out, "showPeriodizationMinMax", sep, chartNumber(showPeriodizationMinMax), end);
    appendEntry(out, "showPeriodizationDev", sep, chartNumber(showPeriodizationDev), end);
    appendEntry(out, "showPeriodizationAvg", sep, chartNumber(showPeriodizationAvg), end);
    appendEntry(out, "showPeriodizationCount", sep, chartNumber(showPeriodizationCount), end);
    appendEntry(out, "showSecondary", sep, chartNumber(showSecondary), end);
    appendEntry(out, "showPrimary", sep, chartNumber(showPrimary), end);
    appendEntry(out, "showTertiary", sep, chartNumber(showTertiary), end);
    appendEntry(out, "showQuaternary", sep, chartNumber(showQuaternary), end);
    appendEntry(out, "showQuinary", sep, chartNumber(showQuinary), end);
    appendEntry(out, "chartDisplay", sep, chartNumber(chartDisplay), end);
    appendEntry(out, "periodizationType", sep, chartNumber(periodizationType), end);
    appendEntry(out, "showStridesCadence", sep, chartNumber(showStridesCadence), end);
    appendEntry(out, "showStridesLength", sep, chartNumber(showStridesLength), end);
    appendEntry(out, "showStridesWidth", sep, chartNumber(showStridesWidth), end);
    appendEntry(out, "treadmillSpeed", sep, chartNumber(treadmillSpeed), end);
    appendEntry(out, "showCenterOfGravity", sep, chartNumber(showCenterOfGravity), end);
    appendEntry(out, "fade3DTrack", sep, chartNumber(fade3DTrack), end);
    appendEntry(out, "track3DFrameCount", sep, chartNumber(track3DFrameCount), end);
    appendEntry(out, "track3DSize", sep, chartNumber(track3DSize), end);
    appendEntry(out, "valueScaleAuto", sep, chartNumber(valueScaleAuto), end);
    appendEntry(out, "valueScale", sep, chartNumber(valueScale), end);
    appendEntry(out, "valueOffset", sep, chartNumber(valueOffset), end);
    appendEntry(out, "distanceScale", sep, chartNumber(distanceScale), end);
    appendEntry(out, "anglesInRadians", sep, chartNumber(anglesInRadians), end);
    appendEntry(out, "timeDivision", sep, chartNumber(timeDivision), end);
    appendEntry(out, "showLabelX", sep, chartNumber(showLabelX), end);
    appendEntry(out, "showLabelY", sep, chartNumber(showLabelY), end);
    appendEntry(out, "showBackground", sep, chartNumber(showBackground), end);
    appendEntry(out, "showFrame", sep, chartNumber(showFrame), end);
    appendEntry(out, "showLegend", sep, chartNumber(showLegend), end);
    appendEntry(out, "trackLine", sep, chartNumber(trackLine), end);
    appendEntry(out, "trackPoint", sep, chartNumber(trackPoint), end);
    appendEntry(out, "showValuesTrack", sep, chartNumber(showValuesTrack), end);
    appendEntry(out, "showValuesCorner", sep, chartNumber(showValuesCorner), end);
    appendEntry(out, "showValuesJoint", sep, chartNumber(showValuesJoint), end);
    appendEntry(out, "showCurves", sep, chartNumber(showCurves), end);
    appendEntry(out, "showFilter", sep, chartNumber(showFilter), end);
    appendEntry(out, "showAnnotations", sep, chartNumber(showAnnotations), end);
    appendEntry(out, "showTitle", sep, chartNumber(showTitle), end);
    appendEntry(out, "showReference", sep, chartNumber(showReference), end);
    appendEntry(out, "frameThickness", sep, chartNumber(frameThickness), end);
    appendEntry(out, "gridThicknessX", sep, chartNumber(gridThicknessX), end);
    appendEntry(out, "gridThicknessY", sep, chartNumber(gridThicknessY), end);
    appendEntry(out, "trackLineThickness", sep, chartNumber(trackLineThickness), end);
    appendEntry(out, "trackPointThickness", sep, chartNumber(trackPointThickness), end);
    appendEntry(out, "curveThickness", sep, chartNumber(curveThickness), end);
    appendEntry(out, "titleSize", sep, chartNumber(titleSize), end);
    appendEntry(out, "fontSize", sep, chartNumber(fontSize), end);
    // Labels are written as they are, without escaping. A label may contain sep, since the reader
    // takes the value up to the next end text: "labelX=a=b chartparams\n" gives "a=b". It must not
    // contain the end text itself, which would cut it short.
    appendEntry(out, "labelX", sep, labelX, end);
    appendEntry(out, "labelXAlt", sep, labelXAlt, end);
    appendEntry(out, "labelY", sep, labelY, end);
    return out;
}

// Overwrites only the fields whose entries have a value; the others keep what the object held
// before, so defaults must be in place before the call. If a value fails to parse, the exception
// leaves the fields read so far changed and the later ones untouched.
void ChartParams::deserializeFromString(const std::string& text, const std::string& sep, const std::string& end) {
    // The lookups below go by key, so neither the order of the entries in the text nor the order
    // of these calls affects the result of a successful read.
    const KeyValueMap map = splitKeyValues(text, sep, end);
    checkBlockVersion(map, 1, "Chart: Current ChartParams version is %d, loading ChartParams with version %d");
    readFlag(map, "showMinimas", showMinimas);
    readFlag(map, "showMaximas", showMaximas);
    readFlag(map, "showExtremeLines", showExtremeLines);
    readFlag(map, "showGridX", showGridX);
    readFlag(map, "showGridY", showGridY);
    readFlag(map, "showZeroLineGridY", showZeroLineGridY);
    readInt(map, "gridsCountX", gridsCountX);
    readInt(map, "gridsCountY", gridsCountY);
    readReal(map, "gridOffsetX", gridOffsetX);
    readReal(map, "gridOffsetY", gridOffsetY);
    readFlag(map, "fullGridX", fullGridX);
    readFlag(map, "fullGridY", fullGridY);
    readFlag(map, "timeStretch", timeStretch);
    readReal(map, "timeRange", timeRange);
    readFlag(map, "showPeriodizationMinMax", showPeriodizationMinMax);
    readFlag(map, "showPeriodizationDev", showPeriodizationDev);
    readFlag(map, "showPeriodizationAvg", showPeriodizationAvg);
    readFlag(map, "showPeriodizationCount", showPeriodizationCount);
    readFlag(map, "showSecondary", showSecondary);
    readFlag(map, "showPrimary", showPrimary);
    readFlag(map, "showTertiary", showTertiary);
    readFlag(map, "showQuaternary", showQuaternary);
    readFlag(map, "showQuinary", showQuinary);
    readInt(map, "chartDisplay", chartDisplay);
    readInt(map, "periodizationType", periodizationType);
    readFlag(map, "showStridesCadence", showStridesCadence);
    readFlag(map, "showStridesLength", showStridesLength);
    readFlag(map, "showStridesWidth", showStridesWidth);
    readReal(map, "treadmillSpeed", treadmillSpeed);
    readFlag(map, "showCenterOfGravity", showCenterOfGravity);
    readFlag(map, "fade3DTrack", fade3DTrack);
    readInt(map, "track3DFrameCount", track3DFrameCount);
    readInt(map, "track3DSize", track3DSize);
    readFlag(map, "valueScaleAuto", valueScaleAuto);
    readReal(map, "valueScale", valueScale);
    readReal(map, "valueOffset", valueOffset);
    readReal(map, "distanceScale", distanceScale);
    readFlag(map, "anglesInRadians", anglesInRadians);
    readInt(map, "timeDivision", timeDivision);
    readFlag(map, "showLabelX", showLabelX);
    readFlag(map, "showLabelY", showLabelY);
    readFlag(map, "showBackground", showBackground);
    readFlag(map, "showFrame", showFrame);
    readFlag(map, "showLegend", showLegend);
    readFlag(map, "trackLine", trackLine);
    readFlag(map, "trackPoint", trackPoint);
    readFlag(map, "showValuesTrack", showValuesTrack);
    readFlag(map, "showValuesCorner", showValuesCorner);
    readFlag(map, "showValuesJoint", showValuesJoint);
    readFlag(map, "showCurves", showCurves);
    readFlag(map, "showFilter", showFilter);
    readFlag(map, "showAnnotations", showAnnotations);
    readFlag(map, "showTitle", showTitle);
    readFlag(map, "showReference", showReference);
    readInt(map, "frameThickness", frameThickness);
    readInt(map, "gridThicknessX", gridThicknessX);
    readInt(map, "gridThicknessY", gridThicknessY);
    readInt(map, "trackLineThickness", trackLineThickness);
    readInt(map, "trackPointThickness", trackPointThickness);
    readInt(map, "curveThickness", curveThickness);
    readInt(map, "titleSize", titleSize);
    readInt(map, "fontSize", fontSize);
    // An empty label counts as absent, so the current label stays.
    if (hasValue(map, "labelX")) labelX = keyValue(map, "labelX");
    if (hasValue(map, "labelXAlt")) labelXAlt = keyValue(map, "labelXAlt");
    if (hasValue(map, "labelY")) labelY = keyValue(map, "labelY");
}

// Colours are stored in the text form of chartColorToText, and the opacity is stored as a separate
// plain number.
std::string ChartQParams::serializeToString(const std::string& sep, const std::string& end) const {
    std::string out;
    appendEntry(out, "version", sep, "1", end);
    appendEntry(out, "extremesColor", sep, chartColorToText(extremesColor), end);
    appendEntry(out, "gridColorX", sep, chartColorToText(gridColorX), end);
    appendEntry(out, "gridColorY", sep, chartColorToText(gridColorY), end);
    appendEntry(out, "trackLineColor", sep, chartColorToText(trackLineColor), end);
    appendEntry(out, "trackPointColor", sep, chartColorToText(trackPointColor), end);
    appendEntry(out, "backColor", sep, chartColorToText(backColor), end);
    appendEntry(out, "frameColor", sep, chartColorToText(frameColor), end);
    appendEntry(out, "titleColor", sep, chartColorToText(titleColor), end);
    appendEntry(out, "centerOfMassColor", sep, chartColorToText(centerOfMassColor), end);
    appendEntry(out, "stridesColor", sep, chartColorToText(stridesColor), end);
    appendEntry(out, "backOpacity", sep, chartNumber(backOpacity), end);
    return out;
}

// As with ChartParams, entries that are absent or empty leave their fields alone, and the version
// check only logs, so a block with another version is still read key by key.
void ChartQParams::deserializeFromString(const std::string& text, const std::string& sep, const std::string& end) {
    const KeyValueMap map = splitKeyValues(text, sep, end);
    checkBlockVersion(map, 1, "Chart: Current ChartQParams version is %d, loading ChartQParams with version %d");
    readColor(map, "extremesColor", extremesColor);
    readColor(map, "gridColorX", gridColorX);
    readColor(map, "gridColorY", gridColorY);
    readColor(map, "trackLineColor", trackLineColor);
    readColor(map, "trackPointColor", trackPointColor);
    readColor(map, "backColor", backColor);
    readColor(map, "frameColor", frameColor);
    readColor(map, "titleColor", titleColor);
    readColor(map, "centerOfMassColor", centerOfMassColor);
    readColor(map, "stridesColor", stridesColor);
    // This uses the single-precision parse, not readReal, so a value beyond the float range is a
    // conversion failure and does not turn into an infinity.
    if (hasValue(map, "backOpacity")) backOpacity = parseChartFloat(keyValue(map, "backOpacity"), "backOpacity");
}

std::string ChartReferenceParams::serializeToString(const std::string& sep, const std::string& end) const {
    std::string out;
    // The flag comes before the version here, which makes no difference to the reader because it
    // finds entries by key.
    appendEntry(out, "isRefChart", sep, chartNumber(isRefChart), end);
    appendEntry(out, "version", sep, "1", end);
    appendEntry(out, "interpolation", sep, chartNumber(interpolation), end);
    return out;
}

void ChartReferenceParams::deserializeFromString(const std::string& text, const std::string& sep,
                                                 const std::string& end) {
    const KeyValueMap map = splitKeyValues(text, sep, end);
    checkBlockVersion(map, 1,
                      "Chart: Current ChartReferenceParams version is %d, loading ChartReferenceParams with version %d");
    // The unsigned parse refuses negative text: "-1" throws and does not wrap to a large number.
    if (hasValue(map, "interpolation"))
        interpolation = parseChartUnsigned(keyValue(map, "interpolation"), "interpolation");
    readFlag(map, "isRefChart", isRefChart);
}

// Writes the chart as one block whose values may themselves be blocks. Null and hidden curves are
// left out, so a chart read back from this text does not contain them.
std::string Chart::serializeToString(const std::string& sep, const std::string& end) const {
    std::string out;
    appendEntry(out, "version", sep, "2", end);
    appendEntry(out, "dci", sep, chartNumber(dci), end);
    appendEntry(out, "title", sep, title, end);
    appendEntry(out, "type", sep, chartNumber(type), end);
    // The inner end text must not contain the outer one, or the reader would cut the value too
    // early. " chartparams\n" is fine inside " chart\n" entries, because after " chart" comes "p"
    // and not a line break.
    appendEntry(out, "cp", sep, cp.serializeToString("=", " chartparams\n"), end);
    appendEntry(out, "cqp", sep, cqp.serializeToString("=", " chartqparams\n"), end);
    appendEntry(out, "crp", sep, crp.serializeToString("=", " chartreferenceparams\n"), end);
    // The own shot's curves when there are any, else those of the live shot.
    bool haveOwn = false;
    // Counts the visible curves of all shots, while the loop below writes those of one shot only,
    // so the stored count can exceed the number of entries. It can never be lower, which matters
    // because the reader drops indices at or above the count.
    uint64_t visible = 0;
    for (const Curve_p& c : curves) {
        if (!c || c->hidden) continue;
        ++visible;
        // Hidden curves were skipped above, so a chart whose own curves are all hidden falls back
        // to the live shot.
        if (c->curveId.shotId == 0) haveOwn = true;
    }
    // Shot id 0 marks the chart's own shot and the id with all bits set marks the live one. With
    // visible curves of shots 0, 5 and all-ones, the count is 3 but only the curve of shot 0 is
    // written, as "curve0". Curves of shot 5 are not written in either case.
    const uint64_t wanted = haveOwn ? 0 : ~uint64_t(0);
    appendEntry(out, "curvesCount", sep, chartNumber(visible), end);
    uint64_t i = 0;
    for (const Curve_p& c : curves) {
        // Only the identity is written, which the curve's lock does not guard
        // (a caller may well hold that lock while it saves the chart).
        if (!c || c->hidden || c->curveId.shotId != wanted) continue;
        // The index advances only for curves that are written, so the names run from "curve0"
        // without gaps, whatever was skipped.
        appendEntry(out, "curve" + std::to_string(i++), sep, c->serializeToString(":", " curve;"), end);
    }
    // The 3-D curves are not selected by shot, so this count equals the number of entries written
    // below.
    uint64_t visible3D = 0;
    for (const Curve3D_p& c : curves3D)
        if (c && !c->hidden) ++visible3D;
    appendEntry(out, "curves3DCount", sep, chartNumber(visible3D), end);
    uint64_t j = 0;
    for (const Curve3D_p& c : curves3D) {
        if (!c || c->hidden) continue;
        appendEntry(out, "curve3D" + std::to_string(j++), sep, c->serializeToString(":", " curve3D;"), end);
    }
    // The cast picks the uint64_t overload of chartNumber explicitly; where size_t is a different
    // type from uint64_t, the call would otherwise be ambiguous. The key starts with the same text
    // as the filter entries, but "s count" is not a number, so presentIndices passes over it.
    appendEntry(out, "curve post filters count", sep, chartNumber(static_cast<uint64_t>(curvePostFilters.size())),
                end);
    for (size_t k = 0; k < curvePostFilters.size(); ++k)
        appendEntry(out, "curve post filter" + std::to_string(k), sep,
                    curvePostFilters[k].serializeToString("-:-", " curve filter;"), end);
    return out;
}

// Fills the chart from one block; conversion errors are not caught here and reach the caller.
// Absent scalars are reset, dci and type to 0 and the title to empty, whereas an absent parameter
// block leaves cp, cqp or crp as it is.
void Chart::deserializeFromString(const std::string& text, const std::string& sep, const std::string& end) {
    const KeyValueMap map = splitKeyValues(text, sep, end);
    checkBlockVersion(map, 2, CHART_VERSION_NOTE);
    dci = hasValue(map, "dci") ? parseChartInt(keyValue(map, "dci"), "dci") : 0;
    type = hasValue(map, "type") ? parseChartInt(keyValue(map, "type"), "type") : 0;
    title = keyValue(map, "title");
    // The separators have to match those in serializeToString exactly, for here the value is split
    // a second time with the inner pair.
    if (hasValue(map, "cp")) cp.deserializeFromString(keyValue(map, "cp"), "=", " chartparams\n");
    if (hasValue(map, "cqp")) cqp.deserializeFromString(keyValue(map, "cqp"), "=", " chartqparams\n");
    if (hasValue(map, "crp")) crp.deserializeFromString(keyValue(map, "crp"), "=", " chartreferenceparams\n");
    // The old curves go only after the scalars and parameter blocks have parsed, so a failure up
    // to this point leaves them in place. A failure in a later curve leaves the chart with the
    // curves read before it.
    clearCurves(false, true);
    // A new chart computes nothing here: the curves are filled when the chart
    // is given a shot.
    readIndexed(map, "curvesCount", "curve", [&](const std::string& block) {
        // The constructor arguments are placeholders for the read that follows. The prefix "curve"
        // also matches keys such as "curve3D0", but "3D0" is not all digits, so those entries do
        // not arrive here.
        auto c = std::make_shared<Curve>(-1, 0, 1.0f, std::string(), std::string(), false);
        // A curve whose read returns false is dropped without ending the load; an exception ends
        // it.
        if (c->deserializeFromString(block, ":", " curve;")) curves.push_back(c);
    });
    readIndexed(map, "curves3DCount", "curve3D", [&](const std::string& block) {
        auto c = std::make_shared<Curve3D>(0, -1, 0, 1.0f, false, ChartColor(), std::string());
        c->deserializeFromString(block, ":", " curve3D;");
        // Unlike the plain curves, a 3-D curve is added without checking a result, so only an
        // exception keeps it out.
        curves3D.push_back(c);
    });
    readIndexed(map, "curve post filters count", "curve post filter", [&](const std::string& block) {
        CurveFilter f;
        f.deserializeFromString(block, "-:-", " curve filter;");
        curvePostFilters.push_back(std::move(f));
    });
}

// Reads the outer CSV entries with the separators given by the caller, takes the settings from an
// embedded chart block if there is one, and then builds reference curves from the CSV's own curve
// entries. Returns false for unsuitable separators or a failed read.
bool Chart::importCSVWithOptions(const std::string& text, char delimiter, const std::string& keySeparator,
                                 const std::string& recordSeparator, const std::string& sourceName) {
    // With ',' the separators "-," and ",-\n" pass, while ';' with the same pair is refused. This
    // check comes before anything is changed, so a refusal here leaves the chart as it was.
    if (keySeparator.find(delimiter) == std::string::npos || recordSeparator.find(delimiter) == std::string::npos) {
        logWarning("The CSV delimiter '%c' must be part of the other delimiters '%s' inside and '%s' outside!",
                   delimiter, keySeparator.c_str(), recordSeparator.c_str());
        return false;
    }
    try {
        const KeyValueMap map = splitKeyValues(text, keySeparator, recordSeparator);
        // The embedded block uses the same separators as a saved chart, so the same reader serves
        // both; it also checks the version inside that block. Without the block, only the title
        // and version are taken from the outer entries, and the chart parameters keep their
        // values.
        if (hasValue(map, "Chart Options")) {
            deserializeFromString(keyValue(map, "Chart Options"), "->", " chart\n");
        } else {
            title = keyValue(map, "Chart Title");
            checkBlockVersion(map, 2, CHART_VERSION_NOTE);
        }
        // The embedded block may have brought curves of its own. They are removed so that the
        // chart ends up with only the curves stored as CSV entries.
        clearCurves(false, true);
        // The inner separators follow the delimiter too: ',' gives ":," here and ",;\n" below.
        const std::string inside = ":" + std::string(1, delimiter);
        const std::string outside = std::string(1, delimiter) + ";\n";
        // The lookup uses the outer map, so the count and curves come from the CSV entries and not
        // from the embedded options.
        readIndexed(map, "curvesCount", "curve", [&](const std::string& block) {
            auto c = std::make_shared<Curve>(CurveReference, 0, 0, ChartColor(), std::string());
            c->deserializeFromCSV(block, delimiter, inside, outside);
            curves.push_back(c);
        });
    } catch (const std::exception& e) {
        // Half a chart would show statistics that were never in the file.
        logWarning("Chart: could not read the chart CSV file %s: %s", sourceName.c_str(), e.what());
        // Only curves and filters are emptied; the title and parameters read before the failure
        // keep their new values, so the caller should not expect the former chart back.
        clearCurves(false, true);
        curvePostFilters.clear();
        return false;
    }
    // True means that no read failed, not that curves were found: text without any entries also
    // ends here, with an empty title.
    return true;
}
