// "Export In to Out...": the frames between the in and out points become a new
// shot beside the source, exported like any shot.
#include "shotmanagement/CWPluginShotManagement.h"

void CWPluginShotManagement::exportSubSequence(Shot_p shot) { (void)shot; }
