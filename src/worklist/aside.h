#pragma once

#include <QObject>
#include <QString>
#include <QThread>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

// Runs `work` on a thread of its own, so that a window waiting for a server stays usable, and
// hands its result (or the text of what it threw) to `done` in `context`'s thread. Nothing is
// handed over once `context` is gone.
template <typename T>
void runAside(QObject* context, std::function<T()> work,
              std::function<void(std::optional<T>, const QString&)> done) {
    auto result = std::make_shared<std::optional<T>>();
    auto failure = std::make_shared<QString>();
    QThread* thread = QThread::create([work, result, failure] {
        try {
            *result = work();
        } catch (const std::exception& e) {
            *failure = QString::fromUtf8(e.what());
        }
    });
    QObject::connect(thread, &QThread::finished, context,
                     [done, result, failure] { done(std::move(*result), *failure); });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}
