#pragma once
// Standard headers that most units of orvanti_core, orvanti_io, orvanti_opt and
// orvanti_shot include (through the core headers), precompiled once for all four.
// Heavy third-party headers stay out: OpenCV and Eigen each reach under half of
// these units, and a unit that loads a header it does not use pays for it.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>
