// libFuzzer target: what the project scanner reads of one shot folder, a
// meta.txt (with its possible rewrite) or, without one, a Vicon ".system" file
// beside the folder.
//   byte 0, bit 0: the input is the ".system" file instead of the meta.txt
//   byte 0, bit 1: the folder is a shot (its actors are listed too)
// needs: orvanti_pulse
// seeds-from: scanner_meta
#include <QGuiApplication>
#include <QTreeWidgetItem>

#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "FuzzSupport.h"
#include "shotmanagement/DirectoryScannerThread.h"

namespace {

void writeFile(const std::string& path, const uint8_t* data, size_t size) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool systemFile = data[0] & 1;
    const bool isShot = data[0] & 2;
    const std::string folder = "/tmp/orvanti_fuzz_scan_" + std::to_string(::getpid());
    ::mkdir(folder.c_str(), 0755);
    const std::string meta = folder + "/meta.txt", system = folder + ".system";
    ::unlink(meta.c_str());
    ::unlink(system.c_str());
    writeFile(systemFile ? system : meta, data + 1, size - 1);

    static DirectoryScannerThread* scanner = [] {
        // The scanner's icons need the GUI application.
        static int argc = 1;
        static char name[] = "fuzz_shot_scanner_meta";
        static char* argv[] = {name, nullptr};
        qputenv("QT_QPA_PLATFORM", "offscreen");
        new QGuiApplication(argc, argv);
        auto* s = new DirectoryScannerThread();
        s->columnKeys = {"Name", "Stars", "Comment", "DurationInFrames", "Framerate", "Duration", "Filename"};
        return s;
    }();
    QTreeWidgetItem item(QStringList("shot"));
    ShotMetaData read;
    fuzzsupport::refusalsAreFine([&] { scanner->readShotMetaData(folder, read, &item, isShot); });
    ::unlink(meta.c_str());
    ::unlink(system.c_str());
    return 0;
}
