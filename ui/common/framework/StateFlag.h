#pragma once
// Sets one named bool of the process-wide registry and tells its listeners.
// Brackets every modal file dialog ("fileDialogOpen" true before it opens,
// false after it returns); the viewports and the playback step do nothing
// while that flag is set.
//
// The listeners run on the caller's thread with the registry's bool lock held:
// they must neither read nor set bool flags themselves.
#include <string>

class NamedFlags;

// A name not yet known is created with false first, so setting it to false
// calls nothing.
void setStateFlag(NamedFlags& flags, const std::string& name, bool value);
