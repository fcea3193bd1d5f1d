/*
 * Shows and prints the stored versions of one protocol. Each version's content is either a JSON
 * state or the text null for a deletion; the state holds the protocol row, the apparatus name, the
 * physician and conclusion lists and the laboratory results. The helpers turn parts of that state
 * into display texts. The dialog reads all versions once when it is built and lists them. On each
 * selection it renders the kFields table and marks the rows whose text differs from the version
 * before. VersionPrintData maps the same state, plus the caller's heading, into the print data
 * that printRequested carries.
 */
#include "historyform.h"

#include "appicons.h"
#include "named.h"
#include "text.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QSplitter>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// A stored text as a person reads it: line breaks of its own, no trailing blanks.
QString shown(const QJsonValue& v) {
    // Numbers are shown as whole integers. Anything else goes through toString, which gives an
    // empty text for null, missing or non-string values.
    if (v.isDouble())
        return QString::number(v.toInteger());
    // CRLF becomes LF, so the same text stored with either line break compares equal and does not
    // show as a change.
    return text::trimRight(v.toString()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

QString shownDate(const QJsonValue& v) {
    // Text that parseDateText reads is shown as dd.MM.yyyy. Anything it cannot parse falls back to
    // the plain shown text.
    const QDate d = text::parseDateText(v.toString());
    return d.isValid() ? d.toString(QStringLiteral("dd.MM.yyyy")) : shown(v);
}

// A missing or non-object "protocol" key gives an empty object, so every field read from it shows
// as empty.
QJsonObject protocolOf(const QJsonObject& state) {
    return state.value(QStringLiteral("protocol")).toObject();
}

// One array element per line, each shown as text; a missing or non-array value gives an empty
// string.
QString joined(const QJsonValue& list) {
    QStringList lines;
    for (const QJsonValue& v : list.toArray())
        lines << shown(v);
    return lines.join(u'\n');
}

// A laboratory result of `kind` in lines "label: value", the empty ones left out.
QString result(const QJsonObject& state, int kind) {
    // Stored column name and the label printed before its value, in the order the lines appear.
    static const std::pair<const char*, const char*> fields[] = {
        {"ResultNomer", "№"},
        {"InDate", "поступил"},
        {"ResultDate", "результат от"},
        {"ResultText", "результат"},
        {"ZakluchenieText", "заключение"},
        {"BiopsiaDiadnostich", "диагностическая биопсия"},
        {"BiopsiaSrochnaya", "срочная биопсия"},
        {"OperatsMaterial", "операционный материал"},
        {"Kusochki1", "кусочков"},
        {"Kusochki2", "кусочков (2)"},
        {"Methodika", "методика"},
        {"Kod", "код"},
        {"FIOPatolAnatom", "патологоанатом"},
        {"FIOLaborant", "лаборант"},
    };
    // Only the first result whose NapravlenieTypeID equals kind is shown, because the loop returns
    // on it; later results of the same kind are not shown.
    for (const QJsonValue& r : state.value(QStringLiteral("results")).toArray()) {
        const QJsonObject o = r.toObject();
        if (o.value(QStringLiteral("NapravlenieTypeID")).toInt() != kind)
            continue;
        QStringList lines;
        for (const auto& [column, label] : fields) {
            if (kind == 0 && lines.size() >= 4)
                break; // cytology has none of histology's fields
            const QJsonValue v = o.value(QLatin1StringView(column));
            // Columns whose names end in Date, such as InDate and ResultDate, get the dd.MM.yyyy
            // form.
            const QString value =
                QLatin1StringView(column).endsWith(u"Date") ? shownDate(v) : shown(v);
            // A zero counts as empty too, so an unset count such as Kusochki1 = 0 adds no line.
            if (!value.isEmpty() && value != u"0")
                lines << QString::fromUtf8(label) + QStringLiteral(": ") + value;
        }
        return lines.join(u'\n');
    }
    return {};
}

// One row of the protocol panel: a UTF-8 label and a function that extracts the row's text from a
// whole state. showVersion calls that function on both the shown state and the previous state.
struct Field {
    const char* label;
    QString (*value)(const QJsonObject& state);
};

// One instantiation per column. The column must be a constant char array with linkage, as the k
// constants below are, to be usable as a template argument.
template <const char* column> QString protocolText(const QJsonObject& s) {
    return shown(protocolOf(s).value(QLatin1StringView(column)));
}

constexpr char kNomer[] = "Nomer", kVozrast[] = "Vozrast", kAdres[] = "Adres", kIstor[] = "Istor",
               kOtdelenie[] = "Otdelenie", kAnamnez[] = "Anamnez", kAnestezia[] = "Anestezia",
               kBiopsia[] = "Biopsia", kTsitologia[] = "Tsitologia", kGistologia[] = "Gistologia",
               kLecheb[] = "Lecheb", kSanats[] = "Sanats", kIntybastia[] = "Intybastia",
               kPHMetr[] = "PHMetr", kSmiv[] = "Smiv", kText[] = "ProtocolText";

// The fields in the order the protocol panel shows them.
const Field kFields[] = {
    {"Номер", protocolText<kNomer>},
    {"Дата", [](const QJsonObject& s) { return shownDate(protocolOf(s).value(u"ProtocolDate")); }},
    {"Возраст", protocolText<kVozrast>},
    {"Адрес", protocolText<kAdres>},
    {"История болезни №", protocolText<kIstor>},
    {"Отделение", protocolText<kOtdelenie>},
    {"Анамнез", protocolText<kAnamnez>},
    {"Модель аппарата", [](const QJsonObject& s) { return shown(s.value(u"apparat")); }},
    {"Анестезия", protocolText<kAnestezia>},
    {"Биопсия", protocolText<kBiopsia>},
    {"Цитология", protocolText<kTsitologia>},
    {"Гистология", protocolText<kGistologia>},
    {"Лечебно-диагностическая", protocolText<kLecheb>},
    {"Санация", protocolText<kSanats>},
    {"Интубация", protocolText<kIntybastia>},
    {"Ph-метрия", protocolText<kPHMetr>},
    {"Смыв", protocolText<kSmiv>},
    {"Описание", protocolText<kText>},
    {"Заключение", [](const QJsonObject& s) { return joined(s.value(u"conclusions")); }},
    {"Врачи", [](const QJsonObject& s) { return joined(s.value(u"physicians")); }},
    {"Рез. цитологического исслед.", [](const QJsonObject& s) { return result(s, 0); }},
    {"Рез. гистологического исслед.", [](const QJsonObject& s) { return result(s, 1); }},
    {"Напечатан",
     [](const QJsonObject& s) {
         // Only State 1 reads да; any other value, or a missing one, reads нет.
         return protocolOf(s).value(u"State").toInt() == 1 ? QStringLiteral("да")
                                                           : QStringLiteral("нет");
     }},
};

// Content that is not a JSON object, such as the text null of a deletion, gives an empty object.
QJsonObject stateOf(const HistoryVersion& v) {
    return QJsonDocument::fromJson(v.content.toUtf8()).object();
}

// A deletion is stored as the literal content null rather than as a JSON state.
bool deleted(const HistoryVersion& v) {
    return v.content == u"null";
}

// Stored as ISO text with milliseconds and shown as dd.MM.yyyy hh:mm:ss; text that does not parse
// is shown as stored.
QString changedAtText(const HistoryVersion& v) {
    const QDateTime at = QDateTime::fromString(v.changedAt, Qt::ISODateWithMs);
    return at.isValid() ? at.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")) : v.changedAt;
}

// Escapes first and only then inserts <br>, so angle brackets in stored text show literally while
// line breaks still break lines.
QString html(const QString& s) {
    return s.toHtmlEscaped().replace(u'\n', QStringLiteral("<br>"));
}

} // namespace

// Builds the printout from the version's own content, not from the protocol as it now is; the
// header names come from the caller's heading. For deleted content the state is empty and so are
// all the fields, which is why the dialog never asks for it.
TProtocolData VersionPrintData(const HistoryVersion& version, const HistoryHeading& heading) {
    const QJsonObject state = stateOf(version);
    const QJsonObject p = protocolOf(state);
    // Reads one protocol column as display text.
    auto t = [&p](const char* column) { return shown(p.value(QLatin1StringView(column))); };
    TProtocolData d;
    d.Organizatsia = heading.organisation;
    d.Otdelenie = heading.department;
    d.Issledovanie = heading.study;
    d.FIO = heading.patientName;
    d.Pol = heading.sex;
    d.Karta = heading.card;
    d.ProtocolNomer = t("Nomer");
    d.ProtocolDate = text::parseDateText(p.value(u"ProtocolDate").toString());
    d.Vozrast = t("Vozrast");
    d.Adres = t("Adres");
    d.Istor = t("Istor");
    d.FromOtdelenie = t("Otdelenie");
    d.Anamnez = t("Anamnez");
    d.Apparat = shown(state.value(u"apparat"));
    d.Anestezia = t("Anestezia");
    d.Biopsia = t("Biopsia");
    d.Tsitologia = t("Tsitologia");
    d.Gistologia = t("Gistologia");
    d.Lecheb = t("Lecheb");
    d.Sanats = t("Sanats");
    d.Intybastia = t("Intybastia");
    d.PHMetr = t("PHMetr");
    d.Smiv = t("Smiv");
    d.ProtocolText = t("ProtocolText");
    // Joining and then splitting turns each element into list entries: an element with line breaks
    // becomes several entries, and empty ones are dropped.
    d.Zakluchenies = joined(state.value(u"conclusions")).split(u'\n', Qt::SkipEmptyParts);
    d.Vrachs = joined(state.value(u"physicians")).split(u'\n', Qt::SkipEmptyParts);
    d.IssledovanieID = p.value(u"IssledovanieID").toInt();
    d.Format = heading.format;
    // Tells the printout which version it is: the version number and the change time in the same
    // form the list shows.
    d.Version = QStringLiteral("Версия %1 от %2").arg(version.version).arg(changedAtText(version));
    return d;
}

// Reads the whole history here. Afterwards the dialog works only on m_versions, so changes stored
// while it is open are not seen until it is reopened.
TProtocolHistoryForm::TProtocolHistoryForm(Database& db, int protocolID,
                                           const HistoryHeading& heading, QWidget* parent)
    : QDialog(parent), m_versions(ReadHistory(db, protocolID)), m_heading(heading) {
    setObjectName(QStringLiteral("ProtocolHistoryForm"));
    setWindowTitle(QStringLiteral("История изменений"));
    resize(900, 600);
    auto* layout = new QVBoxLayout(this);
    m_note = named(new QLabel(this), "HistoryNoteLabel");
    m_note->setWordWrap(true);
    layout->addWidget(m_note);

    auto* splitter = new QSplitter(Qt::Vertical, this);
    m_list = named(new QTreeWidget(splitter), "HistoryVersionList");
    m_list->setRootIsDecorated(false);
    m_list->setHeaderLabels({QStringLiteral("Версия"), QStringLiteral("Время"),
                             QStringLiteral("Пользователь"), QStringLiteral("Рабочее место"),
                             QStringLiteral("Изменение")});
    m_view = named(new QTextBrowser(splitter), "HistoryVersionView");
    // The text view, at index 1, takes three times the list's share of any extra height.
    splitter->setStretchFactor(1, 3);
    splitter->setSizes({150, 450});
    layout->addWidget(splitter, 1);

    auto* buttons = new QDialogButtonBox(this);
    m_print = button("PrintVersionButton", QStringLiteral("Печать этой версии"), this);
    m_print->setIcon(appIcon("document-print"));
    buttons->addButton(m_print, QDialogButtonBox::ActionRole);
    buttons->addButton(
        named(button("CloseHistoryButton", QStringLiteral("Закрыть"), this), "CloseHistoryButton"),
        QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // A history that begins with a baseline version means the protocol was stored before history
    // was kept.
    const bool started = !m_versions.empty() && m_versions.front().kind == u"baseline";
    // The note explains an empty history or a history that starts from a baseline, and is blank
    // otherwise.
    m_note->setText(
        m_versions.empty()
            ? QStringLiteral("Протокол записан до начала ведения истории изменений: его история "
                             "начнётся с его следующего изменения.")
        : started ? QStringLiteral("Протокол был записан до начала ведения истории изменений: "
                                   "её первая версия — протокол таким, каким он был сохранён до "
                                   "первого изменения; более ранние изменения неизвестны.")
                  : QString());
    // A blank note is hidden so it takes no room above the list.
    m_note->setVisible(!m_note->text().isEmpty());

    QFont bold = m_list->font();
    bold.setBold(true);
    for (const HistoryVersion& v : m_versions) {
        // A kind name the program does not know is shown raw instead of a caption.
        const std::optional<ChangeKind> kind = changeKindFromName(v.kind);
        // The database role is appended only when it is set and differs from the user; user a with
        // role b shows as "a (b)", and user a with role a shows as "a".
        const QString user = v.role.isEmpty() || v.role == v.user
                                 ? v.user
                                 : QStringLiteral("%1 (%2)").arg(v.user, v.role);
        auto* item =
            new QTreeWidgetItem(m_list, {QString::number(v.version), changedAtText(v), user,
                                         v.workstation, kind ? changeKindCaption(*kind) : v.kind});
        // The printed versions are the ones handed on: they stand out.
        if (kind == ChangeKind::Print) {
            // Column 4 is the change column.
            item->setIcon(4, appIcon("document-print"));
            for (int c = 0; c < item->columnCount(); ++c)
                item->setFont(c, bold);
        }
    }
    // Columns are sized only after every row is in, so the widest text counts.
    for (int c = 0; c < m_list->columnCount(); ++c)
        m_list->resizeColumnToContents(c);
    // The item index equals the index in m_versions because items are added in vector order and
    // the list is never sorted.
    connect(m_list, &QTreeWidget::currentItemChanged, this,
            [this] { showVersion(m_list->indexOfTopLevelItem(m_list->currentItem())); });
    connect(m_print, &QPushButton::clicked, this, [this] {
        const int i = m_list->indexOfTopLevelItem(m_list->currentItem());
        // Re-checks the selection and deletion at click time, so no selection and a deleted
        // version both print nothing.
        if (i >= 0 && !deleted(m_versions[size_t(i)]))
            emit printRequested(VersionPrintData(m_versions[size_t(i)], m_heading));
    });
    // Stays disabled until showVersion enables it for a version that is not deleted.
    m_print->setEnabled(false);
    // Selecting the newest version fires currentItemChanged, which runs showVersion and so fills
    // the view and sets the print button.
    if (!m_versions.empty())
        m_list->setCurrentItem(m_list->topLevelItem(int(m_versions.size()) - 1));
}

// Renders version index as an HTML table of kFields. An index out of range, such as -1 when there
// is no current item, clears the view and disables printing.
void TProtocolHistoryForm::showVersion(int index) {
    if (index < 0 || index >= int(m_versions.size())) {
        m_view->clear();
        m_print->setEnabled(false);
        return;
    }
    const HistoryVersion& v = m_versions[size_t(index)];
    m_print->setEnabled(!deleted(v));
    const std::optional<ChangeKind> kind = changeKindFromName(v.kind);
    QString page = QStringLiteral("<h3>Версия %1 от %2: %3</h3>")
                       .arg(v.version)
                       .arg(changedAtText(v), kind ? changeKindCaption(*kind) : v.kind);
    // A deleted version has no fields to show, only its heading and the deletion notice.
    if (deleted(v)) {
        m_view->setHtml(page + QStringLiteral("<p>Протокол удалён.</p>"));
        return;
    }
    // The version before, when there is one whose fields can be compared.
    const HistoryVersion* before = index > 0 ? &m_versions[size_t(index) - 1] : nullptr;
    // There is nothing to compare against when this is the first version or the previous version
    // is a deletion, so no row is highlighted.
    const bool compared = before && !deleted(*before);
    const QJsonObject now = stateOf(v), was = compared ? stateOf(*before) : QJsonObject();
    page += QStringLiteral("<table width=\"100%\" cellspacing=\"0\" cellpadding=\"4\" "
                           "border=\"1\" style=\"border-collapse:collapse\">");
    // Each field's function runs on both states, and a row is highlighted only when the two texts
    // differ. For example, Возраст 40 before and 41 now gives a yellow row showing 41 with 40
    // struck through.
    for (const Field& f : kFields) {
        const QString value = f.value(now);
        const bool changed = compared && f.value(was) != value;
        page += changed ? QStringLiteral("<tr style=\"background-color:#ffe97f\">")
                        : QStringLiteral("<tr>");
        page += QStringLiteral("<td width=\"25%\"><b>%1</b></td><td>%2")
                    .arg(QString::fromUtf8(f.label).toHtmlEscaped(), html(value));
        if (changed)
            page +=
                QStringLiteral("<br><span style=\"color:#80602a\">было: <s>%1</s></span>")
                    .arg(f.value(was).isEmpty() ? QStringLiteral("(пусто)") : html(f.value(was)));
        page += QStringLiteral("</td></tr>");
    }
    m_view->setHtml(page + QStringLiteral("</table>"));
}
