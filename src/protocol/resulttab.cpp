/*
 * Builds one laboratory result page in one of two shapes chosen by `kind`. Kind 0 shows the
 * number, the arrival and result dates and a description; any other kind also adds an arrival
 * time, a conclusion and the histology fields. clear, show and collect move values between these
 * widgets and a LaboratoryResult. Each of them returns after the shared fields when kind is 0, so
 * the histology pointers, which stay null there, are never touched. Every widget edit is forwarded
 * as the changed signal, including edits made by clear and show.
 */
#include "resulttab.h"

#include "named.h"

#include <QAbstractSpinBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimeEdit>

TLaboratoryResultTab::TLaboratoryResultTab(int kind, QWidget* parent)
    : QWidget(parent), m_kind(kind) {
    // Only 0 counts as cytology here; every other value builds the histology layout, and the same
    // test decides the early returns in clear, show and collect.
    setObjectName(kind == 0 ? QStringLiteral("TsitologiaTabSheet")
                            : QStringLiteral("GistologiaTabSheet"));
    auto* form = new QFormLayout(this);
    const bool cyt = kind == 0;
    // The 0 or 1 suffix keeps the object names of a cytology tab and a histology tab apart when
    // both exist.
    m_nomer = named(new QLineEdit(this), cyt ? "ResultNomerEdit0" : "ResultNomerEdit1");
    m_inDate = named(new QDateEdit(this), cyt ? "InDatePicker0" : "InDatePicker1");
    m_resultDate = named(new QDateEdit(this), cyt ? "ResultDatePicker0" : "ResultDatePicker1");
    m_resultText = memo(cyt ? "ResultTextMemo0" : "ResultTextMemo1", this);
    for (QDateEdit* d : {m_inDate, m_resultDate})
        d->setCalendarPopup(true);
    form->addRow(QStringLiteral("Номер"), m_nomer);
    form->addRow(QStringLiteral("Дата поступления"), m_inDate);
    // The arrival time row must sit between the two date rows, so it is added here among the
    // shared rows rather than with the other histology fields below.
    if (!cyt) {
        m_inTime = named(new QTimeEdit(this), "InTimePicker");
        m_inTime->setDisplayFormat(QStringLiteral("HH:mm:ss"));
        form->addRow(QStringLiteral("Часы поступления"), m_inTime);
    }
    form->addRow(QStringLiteral("Дата результата"), m_resultDate);
    form->addRow(QStringLiteral("Описание"), m_resultText);
    if (!cyt) {
        m_zakluchenie = memo("ZakluchenieTextMemo", this);
        m_diagnostic = named(new QLineEdit(this), "BiopsiaDiadnostichEdit");
        m_urgent = named(new QLineEdit(this), "BiopsiaSrochnayaEdit");
        m_operative = named(new QLineEdit(this), "OperatsMaterialEdit");
        m_pieces1 = digitsEdit("Kusochki1Edit", this, QStringLiteral("^[0-9]*$"));
        m_pieces2 = digitsEdit("Kusochki2Edit", this, QStringLiteral("^[0-9]*$"));
        m_methodika = named(new QLineEdit(this), "MethodikaEdit");
        m_kod = named(new QLineEdit(this), "KodEdit");
        m_pathologist = named(new QLineEdit(this), "FIOPatolAnatomEdit");
        m_laborant = named(new QLineEdit(this), "FIOLaborantEdit");
        // The two piece counts share one row and are kept to the left by the trailing stretch.
        auto* pieces = new QHBoxLayout;
        pieces->addWidget(m_pieces1);
        pieces->addWidget(m_pieces2);
        pieces->addStretch();
        form->addRow(QStringLiteral("Заключение"), m_zakluchenie);
        form->addRow(QStringLiteral("Биопсия диагностическая"), m_diagnostic);
        form->addRow(QStringLiteral("Биопсия срочная"), m_urgent);
        form->addRow(QStringLiteral("Операционный материал"), m_operative);
        form->addRow(QStringLiteral("Количество кусочков"), pieces);
        form->addRow(QStringLiteral("Методика окраски"), m_methodika);
        form->addRow(QStringLiteral("Код"), m_kod);
        form->addRow(QStringLiteral("Патологоанатом"), m_pathologist);
        form->addRow(QStringLiteral("Лаборант"), m_laborant);
    }
    // Every edit of a result counts as a change of the protocol, as on the other pages.
    for (QLineEdit* e : findChildren<QLineEdit*>())
        if (!qobject_cast<QAbstractSpinBox*>(e->parentWidget()))
            connect(e, &QLineEdit::textChanged, this, &TLaboratoryResultTab::changed);
    for (QPlainTextEdit* m : findChildren<QPlainTextEdit*>())
        connect(m, &QPlainTextEdit::textChanged, this, &TLaboratoryResultTab::changed);
    // Date and time pickers report through dateTimeChanged. The QLineEdit inside each picker,
    // whose parent is the picker, is skipped above so that one edit does not emit changed twice.
    // These loops must run after every widget exists, because findChildren only finds widgets
    // already created.
    for (QDateTimeEdit* d : findChildren<QDateTimeEdit*>())
        connect(d, &QDateTimeEdit::dateTimeChanged, this, &TLaboratoryResultTab::changed);
}

// Each reset goes through the widgets' setters, so changed is emitted just as for a user edit. The
// shared fields are reset before the kind 0 return.
void TLaboratoryResultTab::clear(const QDate& today) {
    m_nomer->clear();
    m_resultText->clear();
    m_inDate->setDate(today);
    m_resultDate->setDate(today);
    if (m_kind == 0)
        return;
    for (QLineEdit* e :
         {m_diagnostic, m_urgent, m_operative, m_methodika, m_kod, m_pathologist, m_laborant})
        e->clear();
    m_zakluchenie->clear();
    m_pieces1->setText(QStringLiteral("0"));
    m_pieces2->setText(QStringLiteral("0"));
    m_inTime->setTime(QTime(0, 0));
}

void TLaboratoryResultTab::show(const LaboratoryResult& r) {
    auto setDate = [](QDateEdit* picker, const QDate& d) {
        if (d.isValid())
            picker->setDate(d);
    };
    // Text fields are always overwritten, even with empty strings, unlike the dates and the time,
    // which are set only when valid.
    m_nomer->setText(r.nomer);
    setDate(m_inDate, r.inDate);
    setDate(m_resultDate, r.resultDate);
    m_resultText->setPlainText(r.resultText);
    if (m_kind == 0)
        return;
    if (r.inTime.isValid())
        m_inTime->setTime(r.inTime);
    m_zakluchenie->setPlainText(r.zakluchenieText);
    m_diagnostic->setText(r.biopsiaDiadnostich);
    m_urgent->setText(r.biopsiaSrochnaya);
    m_operative->setText(r.operatsMaterial);
    m_pieces1->setText(r.kusochki1);
    m_pieces2->setText(r.kusochki2);
    m_methodika->setText(r.methodika);
    m_kod->setText(r.kod);
    m_pathologist->setText(r.fioPatolAnatom);
    m_laborant->setText(r.fioLaborant);
}

// For kind 0 the histology members of the returned result keep LaboratoryResult's defaults, since
// the method returns before reading them.
LaboratoryResult TLaboratoryResultTab::collect() const {
    LaboratoryResult r;
    r.nomer = m_nomer->text();
    r.inDate = m_inDate->date();
    r.resultDate = m_resultDate->date();
    r.resultText = m_resultText->toPlainText();
    if (m_kind == 0)
        return r;
    // The time is read unconditionally, so a histology result always carries the picker's time,
    // which is midnight after clear.
    r.inTime = m_inTime->time();
    r.zakluchenieText = m_zakluchenie->toPlainText();
    r.biopsiaDiadnostich = m_diagnostic->text();
    r.biopsiaSrochnaya = m_urgent->text();
    r.operatsMaterial = m_operative->text();
    r.kusochki1 = m_pieces1->text();
    r.kusochki2 = m_pieces2->text();
    r.methodika = m_methodika->text();
    r.kod = m_kod->text();
    r.fioPatolAnatom = m_pathologist->text();
    r.fioLaborant = m_laborant->text();
    return r;
}
