#pragma once
// Colour histograms of a skeleton's proxies. Skeletons hold them through shared
// pointers and give every copy of a skeleton a deep copy of its own.
class HistogramClassifiers {
public:
    HistogramClassifiers() = default;
    HistogramClassifiers(const HistogramClassifiers&) = default;
    HistogramClassifiers& operator=(const HistogramClassifiers&) = default;
    virtual ~HistogramClassifiers() = default;
};
