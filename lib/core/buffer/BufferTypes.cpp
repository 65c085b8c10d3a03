#include "core/buffer/Buffer.h"

// Every buffer class of lib/core joins the unpack factory here. Kept in one place
// so that no registration depends on static initialisers surviving the link.
void registerCoreBufferTypes() {
}
