#pragma once
// Which GPUs the program can use for its image and AI work: the usable compute
// devices, the CUDA support of the build and the state of the AI processing.
// Nothing in the program opens it; builds that show it call update().
#include <QDialog>

class QLabel;
class QProgressBar;
class QTimer;

class GpuStateDialog : public QDialog {
    Q_OBJECT
public:
    explicit GpuStateDialog(QWidget* parent = nullptr);

    static const char* const GOOD_STYLE;
    static const char* const BAD_STYLE;

    QLabel* deviceLabel = nullptr;
    QLabel* cudaLabel = nullptr;
    QLabel* aiLabel = nullptr;
    QProgressBar* progressBar = nullptr;
    QTimer* timer = nullptr;

public slots:
    void update();
};
