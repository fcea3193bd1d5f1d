/*
 * Records each question and answers it from the front of the scripted answers, and serves file
 * dialogs from the front of the scripted file names, so tests script both in call order.
 */
#include "scriptedprompts.h"

#include <gtest/gtest.h>

#include <utility>

bool ScriptedPrompts::question(QWidget*, const QString& text) {
    shown.push_back({Shown::Question, text});
    // std::exchange clears the hook before calling it, so it runs for one question only.
    if (whileAsking)
        std::exchange(whileAsking, nullptr)(text);
    // An unscripted question fails the test and answers No.
    if (answers.empty()) {
        ADD_FAILURE() << "unexpected question: " << text.toStdString();
        return false;
    }
    const bool a = answers.front();
    answers.pop_front();
    return a;
}

QString ScriptedPrompts::openFileName(QWidget*, const QString&, const QString&, const QString&) {
    if (fileNames.empty())
        return QString();
    QString f = fileNames.front();
    fileNames.pop_front();
    return f;
}

QString ScriptedPrompts::saveFileName(QWidget* w, const QString& c, const QString& d,
                                      const QString& f) {
    // Save dialogs share the open dialogs' queue.
    return openFileName(w, c, d, f);
}

QStringList ScriptedPrompts::texts(Shown::Kind kind) const {
    QStringList out;
    for (const Shown& s : shown)
        if (s.kind == kind)
            out << s.text;
    return out;
}
