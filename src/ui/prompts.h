#pragma once

#include <QString>

class QWidget;

// Every message box, question and file dialog of the program goes through here, so that
// the windows can be driven without a person in front of them.
class Prompts {
public:
    virtual ~Prompts() = default;

    virtual void message(QWidget* parent, const QString& text) = 0;  // plain box, OK
    virtual void warning(QWidget* parent, const QString& text) = 0;  // warning box, OK
    virtual void error(QWidget* parent, const QString& text) = 0;    // error box, OK
    virtual bool question(QWidget* parent, const QString& text) = 0; // Yes/No; true on Yes
    virtual QString openFileName(QWidget* parent, const QString& caption, const QString& folder,
                                 const QString& filter) = 0; // empty when cancelled
    virtual QString saveFileName(QWidget* parent, const QString& caption, const QString& folder,
                                 const QString& filter) = 0;
    virtual void beep() = 0;

    static Prompts& instance();
    // Replaces the prompts (a test's); nullptr restores the real dialogs.
    static void install(Prompts* prompts);
};

// The real dialogs.
class QtPrompts : public Prompts {
public:
    void message(QWidget* parent, const QString& text) override;
    void warning(QWidget* parent, const QString& text) override;
    void error(QWidget* parent, const QString& text) override;
    bool question(QWidget* parent, const QString& text) override;
    QString openFileName(QWidget* parent, const QString& caption, const QString& folder,
                         const QString& filter) override;
    QString saveFileName(QWidget* parent, const QString& caption, const QString& folder,
                         const QString& filter) override;
    void beep() override;
};
