#pragma once
// The constraint record is shared with the constraints buffer.
#include "core/buffer/Constraint.h"
