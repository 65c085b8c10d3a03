#pragma once
// Standard headers used across lib/io; heavy third-party headers stay out of here
// unless most of the library includes them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>
