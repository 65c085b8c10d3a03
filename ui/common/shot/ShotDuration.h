#pragma once
// The form of a shot's "Duration" metadata, which the shot list shows as it
// is: one form for recorded, cut, imported and scanned shots, so the column
// reads and sorts alike for all of them.
#include <cstdint>
#include <string>

// A span of microseconds as "SS.mmm" ("05.200"), with the whole minutes and
// ":" in front from one minute on ("1:15.500"; minutes neither padded nor
// limited to 59) and "-" in front of a negative span. Milliseconds are
// truncated.
std::string shotDurationText(int64_t microseconds);
