/*
 * Records a key sequence typed into a line edit. The first press clears the old sequence and opens
 * a recording, and later presses append to keys_ and rebuild sequence_. The release of the key
 * held in lastKey_ ends the recording at once when the sequence is full, or else starts a timer
 * that ends it. lastKey_ is -1 while nothing is recorded. finishRecording reports the result by
 * signals; setKeySequence and clear drop a running recording.
 */
#include "common/widgets/VellimKeySequenceWidget.h"

#include <QKeyEvent>
#include <QTimerEvent>

VellimKeySequenceWidget::VellimKeySequenceWidget(QWidget* parent) : QLineEdit(parent) {
    setText(sequence_.toString(QKeySequence::NativeText));
    setPlaceholderText(QString());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_MacShowFocusRect, true);
    setAttribute(Qt::WA_InputMethodEnabled, false);
}

bool VellimKeySequenceWidget::event(QEvent* e) {
    if (e->type() == QEvent::ShortcutOverride) {
        // Accepted, so that the combination arrives as a key press to record instead of firing a
        // shortcut.
        e->accept();
        return true;
    }
    if (e->type() == QEvent::Shortcut) return true;
    // The plain widget's handling: the line edit's own would insert text.
    return QWidget::event(e);
}

void VellimKeySequenceWidget::showSequence(bool more) {
    const QString text = sequence_.toString(QKeySequence::NativeText);
    setText(more ? tr("%1, ...").arg(text) : text);
}

void VellimKeySequenceWidget::keyPressEvent(QKeyEvent* e) {
    const int k = e->key();
    // Read before clear changes the text.
    const bool wholeTextSelected = selectedText() == text();
    bool cleared = false;
    if (lastKey_ == -1) {
        clear();
        cleared = true;
        lastKey_ = k;
    }
    setPlaceholderText(QString());
    e->accept();
    // A modifier alone starts a recording but adds no key; it is taken from modifiers() of the
    // next key.
    if (k == Qt::Key_Control || k == Qt::Key_Shift || k == Qt::Key_Meta || k == Qt::Key_Alt) return;
    // A fresh recording starts from the empty text, which counts as selected
    // as a whole: Backspace there or over a selection records nothing.
    if (cleared || wholeTextSelected) {
        if (!cleared) {
            clear();
            // clear ended the recording; the key that started it still counts.
            lastKey_ = k;
        }
        if (k == Qt::Key_Backspace) return;
    }
    if (count_ >= MAX_KEYS) return;
    int code = k;
    const Qt::KeyboardModifiers mods = e->modifiers();
    if (mods & Qt::ControlModifier) code |= Qt::CTRL;
    if (mods & Qt::MetaModifier) code |= Qt::META;
    if (mods & Qt::AltModifier) code |= Qt::ALT;
    if (mods & Qt::ShiftModifier) {
        // A symbol typed with Shift ("!" for Shift+1) is recorded without it.
        const QString t = e->text();
        const QChar c = t.isEmpty() ? QChar() : t.at(0);
        // Shift+A keeps Shift because A is a letter, and Shift+F5 because it has no text.
        if (t.isEmpty() || !c.isPrint() || c.isLetterOrNumber() || c.isSpace()) code |= Qt::SHIFT;
    }
    keys_[count_++] = code;
    sequence_ = QKeySequence(keys_[0], keys_[1], keys_[2], keys_[3]);
    showSequence(count_ < MAX_KEYS);
}

void VellimKeySequenceWidget::keyReleaseEvent(QKeyEvent* e) {
    e->accept();
    if (lastKey_ == -1 || e->key() != lastKey_) return;
    if (count_ >= MAX_KEYS) {
        finishRecording();
        return;
    }
    // A Qt timer repeats until killed, so the old one goes before a new one starts.
    if (releaseTimer_) killTimer(releaseTimer_);
    releaseTimer_ = startTimer(RELEASE_TIMEOUT_MS, Qt::CoarseTimer);
}

void VellimKeySequenceWidget::timerEvent(QTimerEvent* e) {
    if (e->timerId() == releaseTimer_) {
        finishRecording();
        return;
    }
    QLineEdit::timerEvent(e);
}

void VellimKeySequenceWidget::resetRecording() {
    if (releaseTimer_) killTimer(releaseTimer_);
    releaseTimer_ = 0;
    lastKey_ = -1;
    setText(sequence_.toString(QKeySequence::NativeText));
    setPlaceholderText(QString());
}

void VellimKeySequenceWidget::finishRecording() {
    // Reset first, so that connected slots find the widget idle.
    resetRecording();
    emit keySequenceChanged(sequence_);
    emit finished();
}

void VellimKeySequenceWidget::setKeySequence(QKeySequence seq) {
    resetRecording();
    if (seq == sequence_) return;
    sequence_ = seq;
    count_ = std::min(seq.count(), MAX_KEYS);
    // Places past the count are zeroed because keyPressEvent builds sequence_ from keys_ 0 to 3,
    // whatever the count.
    for (int i = 0; i < MAX_KEYS; ++i) keys_[i] = i < count_ ? seq[uint(i)] : 0;
    setText(sequence_.toString(QKeySequence::NativeText));
    emit keySequenceChanged(seq);
}

void VellimKeySequenceWidget::clear() {
    setKeySequence(QKeySequence());
    // finished is sent even when the sequence was empty already; keySequenceChanged is not.
    emit finished();
}
