#pragma once

#include "prompts.h"

#include <QStringList>

#include <deque>
#include <functional>

// Answers the program's questions from a script and records everything it showed.
class ScriptedPrompts : public Prompts {
public:
    ScriptedPrompts() { Prompts::install(this); }
    ~ScriptedPrompts() override { Prompts::install(nullptr); }

    struct Shown {
        enum Kind { Message, Warning, Error, Question, Beep } kind;
        QString text;
    };
    std::vector<Shown> shown;
    std::deque<bool> answers;      // for questions; an unscripted question fails the test
    std::deque<QString> fileNames; // for file dialogs
    // Runs while a question is open, before it is answered: what another user does meanwhile.
    std::function<void(const QString&)> whileAsking;

    void message(QWidget*, const QString& text) override {
        shown.push_back({Shown::Message, text});
    }
    void warning(QWidget*, const QString& text) override {
        shown.push_back({Shown::Warning, text});
    }
    void error(QWidget*, const QString& text) override { shown.push_back({Shown::Error, text}); }
    bool question(QWidget*, const QString& text) override;
    QString openFileName(QWidget*, const QString&, const QString&, const QString&) override;
    QString saveFileName(QWidget*, const QString&, const QString&, const QString&) override;
    void beep() override { shown.push_back({Shown::Beep, QString()}); }

    QStringList texts(Shown::Kind kind) const;
    int count(Shown::Kind kind) const { return int(texts(kind).size()); }
};
