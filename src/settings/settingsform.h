#pragma once

#include <QDialog>

#include <functional>

class TKalveroDataModule;
class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;

// A group of radio buttons whose selected index is the setting.
class TRadioGroup {
public:
    TRadioGroup(QGroupBox* box, const QStringList& items);
    int ItemIndex() const;
    void SetItemIndex(int index); // out of range: none selected
    QGroupBox* box;
    QButtonGroup* group;
};

// "Настройки": the patient filter, the department's head, the document formats with the page
// setup, and the layout style of the protocol fields. Its controls hold the current settings.
class TSettingsForm : public QDialog {
    Q_OBJECT
public:
    enum Result { Cancelled = QDialog::Rejected, Ok = QDialog::Accepted, Yes = 2 };

    TSettingsForm(TKalveroDataModule& dataModule, QWidget* parent = nullptr);
    ~TSettingsForm() override;

    // At start-up: clears the filter copy, reads the document settings and the editor style
    // (which `applyEditorStyle` lays out). A setting that cannot be read is shown in the
    // error box; the rest still loads.
    void Initialise();

    // Each value is read on its own: one of the wrong type takes its default, and after the
    // rest have loaded a SettingsError names what could not be read.
    void LoadDocumentSettings();
    void LoadEditorStyle();
    void SaveDocumentSettings(); // throws on a margin that does not parse
    void SetDefaults();          // "По умолчанию"
    void SelectFilterLetter(const QString& letter);

    // The filter copy, handed in and out by the main window.
    QString FilterLetter;
    bool FilterStudyOnly = false;
    bool FilterNotPrinted = false;
    int OtdelenieID = 1;

    // Read by printing and reports.
    int ProtocolFormat() const;
    int ReportFormat() const;
    int EditorStyle() const;
    // The examination's pictures on the printed protocol.
    int PicturesPerRow() const;
    int PictureHeight() const; // millimetres
    bool PictureCaptions() const;

    std::function<void(int)> applyEditorStyle;

    QTabWidget* SettingsPageControl = nullptr;
    QWidget* FilterTabSheet = nullptr;
    QWidget* OtdelenieTabSheet = nullptr;
    QWidget* PrintTabSheet = nullptr;
    QWidget* EditorTabSheet = nullptr;
    QList<QPushButton*> LetterButtons; // Button1 … Button33
    QCheckBox* IssledovanieCheckBox = nullptr;
    QCheckBox* NotPrintedCheckBox = nullptr;
    QPushButton* SetFilterButton = nullptr;
    QLineEdit* OtdelenieNameEdit = nullptr;
    QLineEdit* OtdelenieHeadEdit = nullptr;
    QPushButton* OKButton = nullptr;
    QLineEdit* TitleEdit = nullptr;
    TRadioGroup* ProtocolFormatRadioGroup = nullptr;
    TRadioGroup* ReportFormatRadioGroup = nullptr;
    QLineEdit* HeaderEdit = nullptr;
    QLineEdit* FooterEdit = nullptr;
    TRadioGroup* OrientationRadioGroup = nullptr;
    QLineEdit* MaskEditLeft = nullptr;
    QLineEdit* MaskEditRight = nullptr;
    QLineEdit* MaskEditTop = nullptr;
    QLineEdit* MaskEditBottom = nullptr;
    QSpinBox* PicturesPerRowEdit = nullptr;
    QSpinBox* PictureHeightEdit = nullptr;
    QCheckBox* PictureCaptionsCheckBox = nullptr;
    QPushButton* SetDefaultButton = nullptr;
    QPushButton* SetPrinterButton = nullptr;
    TRadioGroup* EditorStyleRadioGroup = nullptr;
    QPushButton* CancelButton = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* CreateFilterPage();
    QWidget* CreateOtdeleniePage();
    QWidget* CreatePrintPage();
    QWidget* CreateEditorPage();
    QWidget* CreatePicturesBox(QWidget* parent);
    void SavePictureSettings();
    void SetPictureDefaults();
    void SetPageSetupEnabled(QWidget* control, bool enabled);
    void EditorStyleChange();
    void OKButtonClick();
    void SetPrinterButtonClick();

    TKalveroDataModule& m_dm;
    std::vector<std::unique_ptr<TRadioGroup>> m_groups;
};
