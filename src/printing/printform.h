#pragma once

#include "protocoldocument.h"

#include <QDialog>
#include <QString>

class QTextBrowser;
class TKalveroDataModule;
class QPushButton;
class QLabel;

// "Просмотр/Печать": shows an HTML document and prints it with the stored page setup.
class TPrintForm : public QDialog {
    Q_OBJECT
public:
    // The window lives from start-up to shutdown, and so do the documents handed to viewers:
    // those of earlier runs go when it is made, this run's when it goes.
    explicit TPrintForm(QWidget* parent = nullptr);
    ~TPrintForm() override;

    TProtocolData ProtocolData; // the protocol being printed
    QString DocumentPath;       // the last document written

    // Loads the document at DocumentPath into the browser.
    void OpenDocument();
    // Prints through the print dialog; PDF output writes `pdfPath` without asking.
    void PrintButtonClick();
    void PrintToPdf(const QString& pdfPath);
    void SavePdfButtonClick();

    QTextBrowser* WebBrowser = nullptr;
    QPushButton* PrintButton = nullptr;
    QPushButton* SavePdfButton = nullptr;
    QPushButton* CloseButton = nullptr;
};

// Shows an HTML document in a browser the way the print window does, fitted for printing.
void LoadPrintDocument(QTextBrowser& browser, const QString& html);
// Prints what a browser shows to a PDF file with the stored page setup and paper.
void PrintToPdf(const QTextBrowser& browser, const QString& pdfPath);
// Which procedures the protocol document of `study` lists.
ProcedureFlags StudyProcedureFlags(TKalveroDataModule& dm, int study);
// The PDF of an HTML document exactly as the print window prints it.
QByteArray DocumentPdf(const QString& html);

// "Подтверждение": was the protocol printed?
class TPrintResultForm : public QDialog {
    Q_OBJECT
public:
    explicit TPrintResultForm(QWidget* parent = nullptr);
    QLabel* ResultCommentLabel = nullptr;
    QPushButton* YesButton = nullptr;
    QPushButton* NoButton = nullptr;
};

// Hands a document to an outside program (a word processor or spreadsheet) given as a
// command line; throws std::runtime_error when the program cannot be started.
void OpenWithProgram(const QString& commandLine, const QString& path);

// The commands, stored in the program key; LibreOffice by default.
QString WordProcessorCommand();
QString SpreadsheetCommand();
