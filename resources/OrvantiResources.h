#pragma once

// Registers the compiled-in resources (icons, fonts, shaders, default character).
// Safe to call more than once; must run before the first ":/Ravarid/..." lookup.
void initOrvantiResources();
