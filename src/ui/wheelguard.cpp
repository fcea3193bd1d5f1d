#include "wheelguard.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QEvent>
#include <QWidget>

namespace {

class WheelGuard : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Wheel || static_cast<QWidget*>(watched)->hasFocus())
            return false;
        // Refused here and left unaccepted, the event goes on to the scrolling parent.
        event->ignore();
        return true;
    }
};

} // namespace

void guardWheel(QWidget* root) {
    auto* guard = new WheelGuard(root);
    auto watch = [guard](QWidget* w) {
        w->setFocusPolicy(Qt::StrongFocus); // a wheel turn gives no focus either
        w->installEventFilter(guard);
    };
    for (QComboBox* box : root->findChildren<QComboBox*>())
        watch(box);
    for (QAbstractSpinBox* box : root->findChildren<QAbstractSpinBox*>())
        watch(box);
}
