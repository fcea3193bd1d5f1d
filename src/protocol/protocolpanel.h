#pragma once

#include "protocolrecord.h"
#include "protocolstore.h"

#include <QSet>
#include <QWidget>

#include <array>
#include <optional>
#include <vector>

class KalveroState;
class TEntryList;
class TKalveroDataModule;
class TLaboratoryResultTab;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QTabWidget;
class QVBoxLayout;
class Statement;

// The patient's card as the protocol's header shows it.
struct ProtocolPatient {
    QString name, sex, card;
};

// The protocol panel: header, description, conclusions, physicians, the result tabs and the
// three buttons, in one of two editor styles. It moves values between its controls and the
// protocol's record and store; which protocol is current is the shared state's.
class TProtocolPanel : public QWidget {
    Q_OBJECT

public:
    TProtocolPanel(TKalveroDataModule& dataModule, KalveroState& state, QWidget* parent = nullptr);

    // The lists to choose from: all of them, or the study's conclusions alone. The panel reads
    // them when it first shows a protocol; until then the conclusions wait for the others.
    void refreshChoices();
    void refreshConclusions();
    // The study type's name and which procedures it offers: read, or from the study type's
    // row (nullptr: no such study type).
    void showStudy();
    void showStudy(const Statement* row);

    // The stored protocol `protocolID` of `patient`.
    void showProtocol(int protocolID, const ProtocolPatient& patient);
    // A new protocol of `patient`, its header from the patient's latest protocol when there is
    // one (0 for none); description, conclusions and results start empty.
    void startNew(const ProtocolPatient& patient, int latestProtocolID);
    // The new protocol is of an examination ordered through the worklist: its date, the
    // patient's age on it (-1: unknown) and the identifiers kept with it once it is added.
    void setExamination(const QDate& date, int age, const StudyOrder& order);
    // The buttons for a stored protocol, or for one that failed to load and must not be stored
    // over (its fields emptied).
    void showStored();
    void showUnloaded();

    ProtocolRecord collect() const;
    ProtocolPatient patient() const;
    // Tells the user of the first field that keeps the protocol from being stored.
    bool validate();
    // Stores what is on screen, telling the user when another workstation got in the way.
    ProtocolStore::Result store(bool adding, bool keepsNumberAndYear);
    // Asks, then deletes the protocol on screen; false when the user said No.
    bool deleteShown();

    // 0 "Лист": one white page laid out like the printed form; 1 "Две страницы": "Шапка" and
    // "Текст".
    void applyEditorStyle(int style);

    // What plug-ins read and write.
    QPlainTextEdit* descriptionMemo() const { return m_memo; }
    QListWidget* conclusionList() const;

signals:
    void changed();                             // any field edited
    void pluginMessage(const QString& message); // "ProtocolMemoChange", "ProtocolZakluchenieChange"
    void saveClicked();
    void addClicked();
    void deleteClicked();
    void historyClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* createHeaderTab();
    QWidget* createDocumentTab();
    void layOutHeaderTab();
    void layOutSheet();
    void readChoices(); // unless read
    void readConclusions();
    void setTabVisible(QWidget* tab, bool visible);
    void showProcedure(int procedure, bool shown);
    void clearFields();
    void proposeNumber();
    void scrollToTop();
    void focusField(QString name);
    void memoChanged();
    // Biopsy decides whether cytology and histology are offered; each of those its tab.
    void biopsyShown();
    QComboBox* resultBox(int kind) const; // "Цитология" or "Гистология"
    void resultShown(int kind);
    void resultChosen(int kind);
    void clearResult(int kind);
    void loadResult(int kind, int protocolID);
    LaboratoryResult collectResult(int kind) const;
    bool followStoredConclusions(const QStringList& stored,
                                 const std::optional<QStringList>& replaced,
                                 const QString& markBefore, const QString& othersBefore);

    TKalveroDataModule& m_dm;
    KalveroState& m_state;

    QTabWidget* m_pages;
    QWidget *m_documentTab, *m_headerTab, *m_textTab;
    QVBoxLayout* m_textLayout;
    std::array<TLaboratoryResultTab*, 2> m_resultTabs{}; // cytology, histology
    std::array<QScrollArea*, 2> m_resultPages{};         // the tabs' pages, around them
    // "Шапка"
    QWidget* m_headerBody;
    QLineEdit *m_organisation, *m_department, *m_study, *m_number;
    QDateEdit* m_date;
    QLineEdit *m_name, *m_age, *m_sex, *m_card, *m_history;
    QWidget* m_agePanel; // the age with its "лет (год)"
    QPlainTextEdit *m_address, *m_anamnesis;
    QComboBox *m_ward, *m_apparatus, *m_anaesthesia;
    // The eight procedure boxes in the stored order, with their labels on "Шапка" and on the
    // sheet (once it was laid out).
    struct ProcedureField {
        QComboBox* box;
        QLabel* label;
        QLabel* sheetLabel = nullptr;
    };
    std::vector<ProcedureField> m_procedures;
    std::vector<std::pair<QLabel*, QWidget*>> m_headerRows;
    // "Текст"
    QPlainTextEdit* m_memo;
    QString m_lastMemoText;
    TEntryList *m_conclusions, *m_physicians;
    // The study's conclusions as last read, their texts as stored, and the database's mark
    // from before that read: after a store of this workstation's alone the list follows what
    // it stored instead of being read again.
    bool m_choicesRead = false;
    int m_conclusionsStudy = 0;
    QString m_conclusionsMark;
    QSet<QString> m_conclusionTexts;
    QPushButton *m_save, *m_add, *m_delete, *m_changes; // m_changes opens the history
    // The sheet ("Протокол").
    QScrollArea* m_scroll;
    QWidget *m_sheet, *m_sheetLower;
    std::vector<QLabel*> m_sheetLabels;
    bool m_sheetStyle = false;
    std::optional<StudyOrder> m_order;
};
