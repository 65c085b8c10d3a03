/*
 * Hands out one process-wide instance, built on the first call.
 */
#include "shotmanagement/ShotToolHooks.h"

ShotToolHooks& shotToolHooks() {
    static ShotToolHooks hooks;
    return hooks;
}
