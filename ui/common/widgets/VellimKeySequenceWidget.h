#pragma once
// A line edit that records a keyboard shortcut of up to four keys. While it
// has the focus no window shortcut fires. A recording ends when the key that
// started it is released with four keys recorded, or one second after its
// release otherwise.
#include <QKeySequence>
#include <QLineEdit>

class VellimKeySequenceWidget : public QLineEdit {
    Q_OBJECT
public:
    static constexpr int MAX_KEYS = 4;
    static constexpr int RELEASE_TIMEOUT_MS = 1000;

    explicit VellimKeySequenceWidget(QWidget* parent = nullptr);

    QKeySequence keySequence() const { return sequence_; }
    int keyCount() const { return count_; }
    bool isRecording() const { return lastKey_ != -1; }

signals:
    void finished();
    void keySequenceChanged(QKeySequence keySequence);

public slots:
    void setKeySequence(QKeySequence seq);
    void clear();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void resetRecording();
    void finishRecording();
    void showSequence(bool more);

    QKeySequence sequence_;
    int count_ = 0;
    int keys_[MAX_KEYS] = {0, 0, 0, 0};
    int lastKey_ = -1;
    int releaseTimer_ = 0;
};
