/*
 * Runs the Qt initialisers of two resource collections, once per process.
 */
#include "OrvantiResources.h"

#include <QtCore/QtGlobal>
#include <QtCore/QDir>

void initOrvantiResources() {
    static const bool done = [] {
        Q_INIT_RESOURCE(orvanti_icons);
        Q_INIT_RESOURCE(orvanti);
        return true;
    }();
    (void)done;
}
