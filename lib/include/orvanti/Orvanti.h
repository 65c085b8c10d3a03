/* Everything a plug-in needs: the records and the host's exports. */
#ifndef ORVANTI_H
#define ORVANTI_H
#include "orvanti/PluginRecords.h"
#include "orvanti/PluginExports.h"
#endif
