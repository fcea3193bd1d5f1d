#include "errorbox.h"

#include <QString>

#include <stdexcept>

namespace {

// Errors of the data layer carry a QString; everything else a UTF-8 what().
QString messageOf(const std::exception& error) {
    return QString::fromUtf8(error.what());
}

} // namespace

void showError(QWidget* parent, const std::exception& error) {
    Prompts::instance().error(parent, messageOf(error));
}

bool guarded(QWidget* parent, const std::function<void()>& handler) {
    try {
        handler();
        return true;
    } catch (const std::exception& e) {
        showError(parent, e);
    } catch (...) {
        Prompts::instance().error(parent, QStringLiteral("Непредвиденная ошибка"));
    }
    return false;
}
