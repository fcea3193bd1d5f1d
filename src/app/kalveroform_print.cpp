/*
 * Builds the printed protocol from the editor's current values and opens it. HTML opens in the
 * print form's own window, and other formats open in the external word processor. Once the user
 * confirms, the print is recorded. WritePrintDocument fills PrintForm->ProtocolData and writes the
 * file through WriteRecordDocument, which the history dialog also calls with its own data.
 * ShowPrintDocument then opens whatever path that call left. Reports use the same window or the
 * external programs, chosen by their format number.
 */
#include "kalveroform.h"

#include "kalverodatamodule.h"
#include "patienttree.h"
#include "pluginhost.h"
#include "printform.h"
#include "prompts.h"
#include "protocolpanel.h"
#include "reportsettingsform.h"
#include "settingsform.h"
#include "settingsstore.h"

#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTreeWidget>

// Printing the protocol on screen and recording that it was printed.

void TKalveroForm::PrintActionExecute() {
    // The printout is built from the editor, so unsaved edits would appear on paper but be missing
    // from the database.
    if (!m_state.saved()) {
        Prompts::instance().message(
            this, QStringLiteral("Нельзя печатать протокол, не сохранив последние "
                                 "изменения!"));
        return;
    }
    // The mark goes to the protocol printed, whatever is selected by the time it is confirmed.
    const int protocolID = m_state.protocolID(), patientID = m_state.patientID(),
              studyID = m_state.study();
    // Writing must come first, because ShowPrintDocument opens the path it leaves in
    // PrintForm->DocumentPath.
    WritePrintDocument();
    ShowPrintDocument();
    // d refers to the print form's data, so its format is the one just written.
    const TProtocolData& d = PrintForm->ProtocolData;

    TPrintResultForm confirmation(this);
    // The word processor's window, often full-screen, would cover the question.
    if (d.Format != DocumentFormat::Html)
        confirmation.setWindowFlag(Qt::WindowStaysOnTopHint);
    if (confirmation.exec() != QDialog::Accepted)
        return;
    // Marks the IDs taken before printing, first in the store and then on the same protocol's tree
    // node.
    ProtocolStore(m_dm).MarkPrinted(protocolID, studyID, patientID);
    m_tree->nodes().setPrinted(protocolID);
}

// HTML opens inside the print form as a modal dialog. Any other format goes to the configured word
// processor along with the written file.
void TKalveroForm::ShowPrintDocument() {
    PrintForm->setWindowTitle(QStringLiteral("Просмотр/Печать"));
    if (PrintForm->ProtocolData.Format == DocumentFormat::Html) {
        PrintForm->OpenDocument();
        // A report may have left the window open beside the main window; the protocol's
        // printout is modal.
        PrintForm->hide();
        PrintForm->setModal(true);
        PrintForm->exec();
    } else {
        OpenWithProgram(WordProcessorCommand(), PrintForm->DocumentPath);
    }
}

// Copies the editor's fields, the form's state and the settings into PrintForm->ProtocolData, then
// writes the file.
void TKalveroForm::WritePrintDocument() {
    TProtocolData& d = PrintForm->ProtocolData;
    // Cleared so that no version left by an earlier printout remains.
    d.Version.clear();
    const ProtocolRecord p = m_protocolPanel->collect();
    const ProtocolPatient patient = m_protocolPanel->patient();
    d.Organizatsia = m_state.organisationName();
    d.Otdelenie = m_state.departmentName();
    d.ProtocolNomer = p.nomer;
    d.ProtocolDate = p.date;
    d.Issledovanie = m_state.studyName();
    d.FIO = patient.name;
    d.Vozrast = p.vozrast;
    d.Pol = patient.sex;
    d.Adres = p.adres;
    d.Karta = patient.card;
    d.Istor = p.istor;
    d.FromOtdelenie = p.otdelenie;
    d.Anamnez = p.anamnez;
    d.Apparat = p.apparat;
    d.Anestezia = p.anestezia;
    // The targets follow the order of ProcedureFields. p.procedures is indexed the same way and
    // must have at most eight entries.
    QString* const procedures[] = {&d.Biopsia, &d.Tsitologia, &d.Gistologia, &d.Lecheb,
                                   &d.Sanats,  &d.Intybastia, &d.PHMetr,     &d.Smiv};
    for (size_t i = 0; i < p.procedures.size(); ++i)
        *procedures[i] = p.procedures[i];
    d.ProtocolText = p.text;
    d.Zakluchenies = p.conclusions;
    d.Vrachs = p.physicians;
    d.IssledovanieID = m_state.study();
    // Setting 1 selects RTF, and any other value gives HTML.
    d.Format = SettingsForm->ProtocolFormat() == 1 ? DocumentFormat::Rtf : DocumentFormat::Html;
    d.Pictures = PrintPictures(m_state.protocolID(), m_state.patientID());
    d.PicturesPerRow = SettingsForm->PicturesPerRow();
    WriteRecordDocument();
}

// Renders the text from ProtocolData with the study's procedure flags and the stored title, then
// writes it in the chosen format. The returned path is kept even on failure, so the message can
// show it.
void TKalveroForm::WriteRecordDocument() {
    const TProtocolData& d = PrintForm->ProtocolData;
    bool failed = false;
    PrintForm->DocumentPath = WriteProtocolDocument(
        RenderProtocolText(d, StudyProcedureFlags(m_dm, d.IssledovanieID), SettingsStore::title()),
        d.Format, &failed);
    if (failed) // its first two letters are Latin, as the message has always been
        Prompts::instance().message(this, QStringLiteral("He возможно создать временный файл: ") +
                                              PrintForm->DocumentPath);
}

// Gets the protocol's stored pictures from the plug-in host and prepares them for the document. A
// reason for missing pictures is warned about once per distinct text for the life of the form.
// Pictures left out are warned about on every print.
std::vector<DocumentPicture> TKalveroForm::PrintPictures(int protocolID, int patientID) {
    // why starts as the missing-module reason. It is cleared only when a host exists, and the host
    // may then set its own reason.
    QString why = QStringLiteral("модуль снимков не загружен");
    std::vector<ProtocolPicture> stored;
    if (Plugins) {
        why.clear();
        // The register is the one organisation's, as the printed mark is.
        stored = Plugins->ProtocolPictures(protocolID, patientID, 1, &why);
    }
    // For example, printing twice without the module warns on the first print only.
    if (!why.isEmpty() && !m_picturesNotices.contains(why)) {
        m_picturesNotices << why;
        Prompts::instance().warning(this,
                                    QStringLiteral("Протокол печатается без снимков: ") + why);
    }
    QStringList leftOut;
    // The layout settings decide how the pictures are prepared, and any picture the preparation
    // skips is named in leftOut.
    std::vector<DocumentPicture> pictures =
        PrepareDocumentPictures(stored, PictureSettings(), &leftOut);
    if (!leftOut.isEmpty())
        Prompts::instance().warning(this, QStringLiteral("В протокол не вошли снимки:\n") +
                                              leftOut.join(u'\n'));
    return pictures;
}

// Pictures per row, picture height and captions from the settings dialog, used both for printing
// and for sending to the archive.
PictureLayout TKalveroForm::PictureSettings() const {
    return {SettingsForm->PicturesPerRow(), SettingsForm->PictureHeight(),
            SettingsForm->PictureCaptions()};
}

// Report formats 0 and 1 use the common settings dialog and format 2 uses the word-processor
// dialog. Any other number opens nothing.
void TKalveroForm::ReportActionExecute() {
    const int format = SettingsForm->ReportFormat();
    TReportSettingsForm* form = format == 0 || format == 1 ? ReportSettingsForm
                                : format == 2              ? ReportWordSettingsForm
                                                           : nullptr;
    if (!form)
        return;
    // Organisation and department are fixed at 1.
    form->OtdelenieID = 1;
    form->OrganizatsiaID = 1;
    form->OutputFormat = format;
    form->exec();
}

// Format 0 shows the report in the print form without blocking the main window. Format 1 goes to
// the spreadsheet program, and any other number goes to the word processor.
void TKalveroForm::ShowReport(const QString& path, int format) {
    if (format == 0) {
        // The report stays open beside the main window.
        PrintForm->DocumentPath = path;
        PrintForm->setWindowTitle(QStringLiteral("Просмотр/Печать"));
        PrintForm->OpenDocument();
        PrintForm->setModal(false);
        PrintForm->show();
        return;
    }
    OpenWithProgram(format == 1 ? SpreadsheetCommand() : WordProcessorCommand(), path);
}
