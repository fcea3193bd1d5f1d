#pragma once

#include "patientstatements.h"
#include "patientstore.h"
#include "patsient.h"

#include <QWidget>

#include <optional>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QLabel;
class QPushButton;

// The patient panel: the study type chooser, one patient's fields, the protocol dates of a
// search, and the buttons of the register ("Добавить", "Найти") or of one patient ("Сохранить
// изменения", "Новый протокол", "Удалить").
class TPatientPanel : public QWidget {
    Q_OBJECT

public:
    explicit TPatientPanel(QWidget* parent = nullptr);

    void setStudies(const QStringList& names, const QString& current);
    void setGroups(const std::vector<std::pair<int, QString>>& groups); // identifier, name
    void setSearchDates(const QDate& date);
    // The register's buttons with empty fields, or one patient's; an empty register says how to
    // begin.
    void showRegister(bool empty = false);
    void showPatient(const TPatsient& patient);
    // While a protocol is on screen the study type stays.
    void setStudyChooserEnabled(bool enabled);

    // What the user typed, the name tidied on screen as well; nullopt after telling him the
    // first field he left empty.
    std::optional<PatientFields> collect();
    PatientSearch search() const;
    QString typedName() const;
    int groupID() const; // -1 when none is chosen

signals:
    void addClicked();
    void editClicked();
    void deleteClicked();
    void searchClicked();
    void newProtocolClicked();
    void studyChosen(const QString& name);
    void changed(); // a field was edited
    void datesChanged();

private:
    QComboBox* m_study;
    QLineEdit* m_name;
    QComboBox* m_pol;
    QLineEdit* m_karta;
    QComboBox* m_group;
    std::vector<int> m_groupIDs;
    QWidget* m_dates;
    QCheckBox* m_fromChecked;
    QDateEdit* m_from;
    QCheckBox* m_toChecked;
    QDateEdit* m_to;
    QPushButton *m_add, *m_edit, *m_newProtocol, *m_search, *m_delete;
    QLabel* m_hint = nullptr;
};
