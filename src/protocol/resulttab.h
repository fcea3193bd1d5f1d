#pragma once

#include "protocolrecord.h"

#include <QWidget>

class QDateEdit;
class QLineEdit;
class QPlainTextEdit;
class QTimeEdit;

// A result tab of the protocol panel: cytology (kind 0, "Рез. цитологического исслед.") or
// histology (kind 1, with the time of arrival and the pathologist's fields).
class TLaboratoryResultTab : public QWidget {
    Q_OBJECT

public:
    TLaboratoryResultTab(int kind, QWidget* parent = nullptr);

    // Empty fields, both dates `today`, no pieces, midnight.
    void clear(const QDate& today);
    // What is stored; a date or time it lacks keeps what the tab shows.
    void show(const LaboratoryResult& result);
    // What the user typed. Cytology has no time of its own (see the protocol panel).
    LaboratoryResult collect() const;

signals:
    void changed(); // any field edited

private:
    int m_kind;
    QLineEdit* m_nomer;
    QDateEdit* m_inDate;
    QDateEdit* m_resultDate;
    QPlainTextEdit* m_resultText;
    // Histology's alone.
    QTimeEdit* m_inTime = nullptr;
    QPlainTextEdit* m_zakluchenie = nullptr;
    QLineEdit *m_diagnostic = nullptr, *m_urgent = nullptr, *m_operative = nullptr,
              *m_pieces1 = nullptr, *m_pieces2 = nullptr, *m_methodika = nullptr, *m_kod = nullptr,
              *m_pathologist = nullptr, *m_laborant = nullptr;
};
