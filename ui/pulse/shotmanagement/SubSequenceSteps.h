#pragma once
// The steps of "Export In to Out..." as its thread reaches them ("copying
// stream 2", "copied stream 2", "metadata written", "calibration written",
// "named" once the shot took its name, "exporting"): tests stop a cut at
// each of them. Empty to remove.
#include <functional>
#include <string>

void setSubSequenceStepHook(std::function<void(const std::string& step)> hook);
