#pragma once
// The colour helpers of the viewport library that the panel, its timeline and
// its marker dialog use (colour triples, round colour icons, the theme's text
// colour).
#include "common/viewport/DrawingFunctions.h"
