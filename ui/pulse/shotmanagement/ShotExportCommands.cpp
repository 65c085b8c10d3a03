// Shot exports: one shot on an "Export" thread, a tree of shots on a "Batch
// Export" thread.
#include "shotmanagement/CWPluginShotManagement.h"

#include <QString>

#include "common/shot/Shot.h"

CWPluginShotManagement::ExportDriver& CWPluginShotManagement::exportDriver() {
    static ExportDriver driver = [](Shot& shot, bool withActors, const std::string& directory,
                                    const std::string& prefix) {
        return shot.exportData(withActors, directory, prefix);
    };
    return driver;
}

void CWPluginShotManagement::reexportCurrentShot() {}
void CWPluginShotManagement::exportShotTo(shotid_t shotId) { (void)shotId; }
std::shared_ptr<VellimThread::HandleHolder> CWPluginShotManagement::exportShot(Shot_p shot, std::string path) {
    (void)shot;
    (void)path;
    return std::make_shared<VellimThread::HandleHolder>();
}
void CWPluginShotManagement::batchExport(QTreeWidgetItem* item, QString directory, QString prefix, bool reExport,
                                         std::vector<BatchExportJob>* jobs, bool top) {
    (void)item;
    (void)directory;
    (void)prefix;
    (void)reExport;
    (void)jobs;
    (void)top;
}
