// A curve as CSV text: its identity block, then its period statistics per
// periodization kind, one entry per line, keyed by the initials of the kind's
// first event ("HSL 12:,0.5,0.01,0.4,0.6,,;").
#include "common/chart/ChartText.h"
#include "common/chart/Curve.h"

#include "core/misc/SettingsAccess.h"
#include "core/misc/log.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <locale.h>
#include <map>
#include <mutex>

namespace {

// The process-wide event names. The model fills the gait and squat events on
// first use, so the CSV keys are right in batch exports and without the chart
// panel; entries are inserted only where absent.
std::mutex eventNamesMutex;
std::map<std::pair<int, int>, std::string>& eventNames() {
    static std::map<std::pair<int, int>, std::string> names = [] {
        std::map<std::pair<int, int>, std::string> m;
        const char* const table[PeriodizationKindCount][4] = {
            {"heel strike left", "toe off left", nullptr, nullptr},
            {"heel strike right", "toe off right", nullptr, nullptr},
            {"heel strike aligned", "toe off aligned", nullptr, nullptr},
            {"foot strike running left", "toe off running left", "mid swing running left",
             "terminal swing running left"},
            {"foot strike running right", "toe off running right", "mid swing running right",
             "terminal swing running right"},
            {"foot strike running aligned", "toe off running aligned", "mid swing running aligned",
             "terminal swing running aligned"},
            {"squat up", "squat down", nullptr, nullptr}};
        for (int k = 0; k < PeriodizationKindCount; ++k)
            for (int s = 0; s < 4; ++s)
                if (table[k][s]) m.emplace(std::make_pair(k, s), table[k][s]);
        return m;
    }();
    return names;
}

// I and O of the chart with the delimiter put in place of their commas.
std::string withDelimiter(std::string s, char d) {
    if (s.find(d) != std::string::npos) return s;
    if (s.find(',') == std::string::npos) return s + d;
    for (char& c : s)
        if (c == ',') c = d;
    return s;
}

locale_t cLocale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", nullptr);
    return loc;
}

} // namespace

std::string periodizationEventName(int kind, int slot) {
    std::lock_guard<std::mutex> guard(eventNamesMutex);
    return eventNames()[std::make_pair(kind, slot)];
}

std::string capitalizeWords(const std::string& text, bool initialsOnly) {
    std::string out;
    bool upper = true;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (std::isspace(c)) {
            if (!initialsOnly) out += static_cast<char>(c);
            // Further white space is skipped; the next character starts a word.
            while (i + 1 < text.size() && std::isspace(static_cast<unsigned char>(text[i + 1]))) ++i;
            upper = true;
            continue;
        }
        if (upper) {
            out += static_cast<char>(std::toupper(c));
            upper = false;
        } else if (!initialsOnly) {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string periodizationEventAbbreviation(int kind, int slot) {
    return capitalizeWords(periodizationEventName(kind, slot), true);
}

bool Curve::isAngular() const {
    return (curveId.curveType >= CurveJoint && curveId.curveType <= CurveCoronalAngle) ||
           curveId.curveType == CurveAngularVelocity;
}

std::string Curve::exportCSV(char delimiter, const std::string& inside, const std::string& outside, bool raw,
                             bool avg, bool dev, bool minMax) const {
    (void)raw;
    (void)avg; // the average column is always written
    const std::string I = withDelimiter(inside, delimiter);
    const std::string O = withDelimiter(outside, delimiter);
    const std::string D(1, delimiter);
    const float c = isAngular() && settingInt("recording/chartAngleUnits", 1) == 1 ? 57.29578f : 1.0f;
    std::string out = serializeToString(I, O);
    appendEntry(out, "raw", I, "0", O);
    for (int k = 0; k < PeriodizationKindCount; ++k) {
        const uint64_t L = periodLength[k];
        if (L == 0) continue;
        const std::string A = periodizationEventAbbreviation(k, 0);
        appendEntry(out, "period stats " + A, I, A, O);
        appendEntry(out, "period count " + A, I, chartNumber(L), O);
        std::string header = "avg" + D;
        if (dev) header += "dev" + D;
        if (minMax) header += "min" + D + "max";
        appendEntry(out, "time " + A, I, header, O);
        auto at = [&](const ValueList& list, uint64_t j) {
            return list && j < list->size() ? (*list)[j] * c : 0.0f;
        };
        // Rows stop where the averages do: a length read from a forged file
        // must not make the export write rows of nothing.
        const uint64_t rows = avgValues[k] ? std::min<uint64_t>(L, avgValues[k]->size()) : 0;
        for (uint64_t j = 0; j < rows; ++j) {
            std::string row = chartNumber(at(avgValues[k], j)) + D;
            if (dev) row += chartNumber(at(devValues[k], j)) + D;
            if (minMax) row += chartNumber(at(minValues[k], j)) + D + chartNumber(at(maxValues[k], j)) + D;
            appendEntry(out, A + " " + std::to_string(j), I, row, O);
        }
    }
    return out;
}

bool Curve::deserializeFromCSV(const std::string& text, char delimiter, const std::string& inside,
                               const std::string& outside) {
    const KeyValueMap map = splitKeyValues(text, inside, outside);
    if (!deserializeFromString(text, inside, outside)) return false;
    const std::string& raw = keyValue(map, "raw");
    if (!raw.empty() && parseChartInt(raw, "raw") != 0) {
        logNote("Raw deserialization from CSV not supported.");
        return false;
    }
    for (int k = 0; k < PeriodizationKindCount; ++k) {
        const std::string A = periodizationEventAbbreviation(k, 0);
        const std::string S = A.empty() ? "" : " ";
        if (keyValue(map, "period stats" + S + A) != A) continue;
        const std::string& count = keyValue(map, "period count" + S + A);
        const int32_t L = count.empty() ? 0 : parseChartInt(count, "period count" + S + A);
        periodLength[k] = L > 0 ? static_cast<uint64_t>(L) : 0; // a negative count is no length
        const std::string& header = keyValue(map, "time" + S + A);
        const bool hasAvg = header.find("avg") != std::string::npos;
        const bool hasDev = header.find("dev") != std::string::npos;
        const bool hasMin = header.find("min") != std::string::npos;
        const bool hasMax = header.find("max") != std::string::npos;
        maxValues[k] = std::make_shared<std::vector<float>>();
        minValues[k] = std::make_shared<std::vector<float>>();
        avgValues[k] = std::make_shared<std::vector<float>>();
        devValues[k] = std::make_shared<std::vector<float>>();
        // Rows are looked up one by one and stop at the first missing one, so
        // a forged count sizes nothing.
        for (int64_t j = 0; j < L; ++j) {
            const std::string& row = keyValue(map, A + S + std::to_string(j));
            if (row.empty()) break;
            const char* p = row.c_str();
            bool failed = false;
            auto next = [&]() {
                if (failed) return 0.0f;
                char* end = nullptr;
                const float v = strtof_l(p, &end, cLocale());
                if (end == p) {
                    // A statistic that does not parse leaves the rest of the row 0.
                    failed = true;
                    return 0.0f;
                }
                p = end;
                if (*p == delimiter) ++p;
                return v;
            };
            if (hasAvg) avgValues[k]->push_back(next());
            if (hasDev) devValues[k]->push_back(next());
            if (hasMin) minValues[k]->push_back(next());
            if (hasMax) maxValues[k]->push_back(next());
        }
    }
    return true;
}
