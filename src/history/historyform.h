#pragma once

#include "protocoldocument.h"
#include "protocolhistory.h"

#include <QDialog>

class QLabel;
class QPushButton;
class QTextBrowser;
class QTreeWidget;

// What a printed version needs beside the history: the names the header shows.
struct HistoryHeading {
    QString organisation, department, study;
    QString patientName, sex, card;
    DocumentFormat format = DocumentFormat::Html;
};

// The printable values of a version kept in the history.
TProtocolData VersionPrintData(const HistoryVersion& version, const HistoryHeading& heading);

// "История изменений": the versions of one protocol, a chosen version's fields with what
// changed against the version before highlighted. Reading a version changes nothing stored.
class TProtocolHistoryForm : public QDialog {
    Q_OBJECT

public:
    TProtocolHistoryForm(Database& db, int protocolID, const HistoryHeading& heading,
                         QWidget* parent = nullptr);
    int versionCount() const { return int(m_versions.size()); }

signals:
    // "Печать этой версии": the version's document, its date in the header.
    void printRequested(const TProtocolData& data);

private:
    void showVersion(int index);
    std::vector<HistoryVersion> m_versions;
    HistoryHeading m_heading;
    QLabel* m_note;
    QTreeWidget* m_list;
    QTextBrowser* m_view;
    QPushButton* m_print;
};
