// libFuzzer target: the update check's answer (a version and a link from the
// network) turned into the "Newer version available" text.
// needs: orvanti_pulse
// seeds-from: update_answer
#include <cstdint>

#include <QString>

#include "mainwindow/Recorder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The check reads at most 4096 bytes of the answer.
    if (size > 4096) return 0;
    (void)newerVersionIssueText(QString::fromUtf8(reinterpret_cast<const char*>(data), int(size)));
    return 0;
}
