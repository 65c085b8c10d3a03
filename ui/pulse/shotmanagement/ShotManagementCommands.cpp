// The remaining commands of the panel.
#include "shotmanagement/CWPluginShotManagement.h"

void CWPluginShotManagement::exportDNNTrainingDataForFrame(int frame) { (void)frame; }
