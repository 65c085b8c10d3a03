#pragma once
// Looking up the unpack factory's entry for a type id, for readers of many
// buffers of one type that look it up once instead of once a buffer.
#include <cstdint>

#include "core/buffer/Buffer.h"

// The unpacker registered for a type id, or an empty function.
BufferUnpacker findBufferUnpacker(int32_t typeId);
