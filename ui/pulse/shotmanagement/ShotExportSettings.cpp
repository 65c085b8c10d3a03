// The export settings dialog and the re-export it may ask for.
#include "shotmanagement/CWPluginShotManagement.h"

void CWPluginShotManagement::showSettings() {}
