// New shot directories and shot items.
#include "shotmanagement/CWPluginShotManagement.h"

#include <QTreeWidgetItem>

#include <random>

uint64_t CWPluginShotManagement::newShotUid() {
    static std::mutex mutex;
    static std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<uint32_t> half(0, 0x7ffffffeu);
    std::lock_guard<std::mutex> lock(mutex);
    const uint64_t low = uint64_t(half(generator)) + 1;
    const uint64_t high = uint64_t(half(generator)) + 1;
    return low | (high << 32) | (uint64_t(1) << 32);
}

CWPluginShotManagement::CreatedDirectory CWPluginShotManagement::createShotDirectory(const std::string&,
                                                                                     QTreeWidgetItem*) {
    return {};
}
shotid_t CWPluginShotManagement::addShotItem(QTreeWidgetItem*, const std::string&, bool) { return 0; }
