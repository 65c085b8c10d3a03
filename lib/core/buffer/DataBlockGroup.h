#pragma once
// The group tree of a serialized-block file: typed, named groups, each owning
// byte ranges ("chunks") of the file and child groups.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct DataBlockChunk {
    uint64_t offset = 0; // from the start of the file
    uint64_t size = 0;
};

struct DataBlockGroup {
    std::string type;
    std::string name;
    std::vector<DataBlockChunk> chunks;
    std::vector<std::unique_ptr<DataBlockGroup>> children;
};

// File layout constants.
constexpr uint64_t DATA_BLOCK_MAGIC = 0xDEADBEEFB00B5000ull;
// Group trees deeper than this are refused as damaged.
constexpr int DATA_BLOCK_MAX_DEPTH = 64;
