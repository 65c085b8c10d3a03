// Preview windows: one more viewport each, outside the viewport layouts.
#include "common/framework/CWInterface.h"

void CWInterface::addPreview(int camIndex) { (void)camIndex; }
