/*
 * Checks a protocol record before it is stored and reports the first problem as a message for the
 * user together with the name of the field's control. Fields are tested in the table's order for
 * emptiness, and only a record with every field filled in has its number checked for being a whole
 * number.
 */
#include "protocolrecord.h"

std::optional<ProtocolProblem> CheckProtocol(const ProtocolRecord& p) {
    // Conclusions and physicians are lists, so a non-empty list is turned into this one-character
    // text and an empty list into an empty string. That lets the same emptiness test cover them.
    const QString listed = QStringLiteral("+");
    const struct {
        QString value;
        const char* field;
        const char* message;
    } checks[] = {
        {p.nomer, "ProtocolNomerEdit", "Заполните, пожалуйста, номер протокола."},
        {p.vozrast, "VozrastMaskEdit", "Заполните, пожалуйста, возраст."},
        {p.pol, "PolEdit1", "Заполните, пожалуйста, пол."},
        {p.adres, "AdresMemo", "Заполните, пожалуйста, адрес."},
        {p.istor, "IstorEdit", "Заполните, пожалуйста, номер истории болезни."},
        {p.otdelenie, "OtdelenieComboBox", "Заполните, пожалуйста, отделение."},
        {p.anamnez, "AnamnezMemo", "Заполните, пожалуйста, анамнез."},
        {p.anestezia, "AnesteziaComboBox", "Заполните, пожалуйста, анестезию."},
        {p.procedures[0], "BiopsiaComboBox", "Заполните, пожалуйста, биопсию."},
        {p.procedures[1], "TsitologiaComboBox", "Заполните, пожалуйста, цитологию."},
        {p.procedures[2], "GistologiaComboBox", "Заполните, пожалуйста, гистологию."},
        {p.procedures[3], "LechebComboBox", "Заполните, пожалуйста, лечебно-диагностическoe."},
        {p.procedures[4], "SanatsComboBox", "Заполните, пожалуйста, санационнoe."},
        {p.procedures[5], "IntybastiaComboBox", "Заполните, пожалуйста, интубацию."},
        {p.procedures[6], "PHMetrComboBox", "Заполните, пожалуйста, PH-метрия."},
        {p.procedures[7], "SmivComboBox", "Заполните, пожалуйста, смыв."},
        {p.text, "ProtocolMemo", "Заполните, пожалуйста, текст протокола."},
        {p.conclusions.isEmpty() ? QString() : listed, "ZakluchenieListBox",
         "Заполните, пожалуйста, заключение."},
        {p.physicians.isEmpty() ? QString() : listed, "VrachListBox",
         "Заполните, пожалуйста, ФИО врача."},
    };
    // The table's order decides which problem the user hears about: a record missing both age and
    // address reports only the age.
    for (const auto& c : checks)
        if (c.value.isEmpty())
            return ProtocolProblem{QString::fromUtf8(c.message), QString::fromLatin1(c.field)};
    // The number goes into an integer column: anything else would be stored as it was typed.
    bool whole = false;
    // The number is trimmed before parsing, so " 12 " passes while "12a" fails. A number of spaces
    // alone got past the emptiness test but trims to "" and fails here.
    p.nomer.trimmed().toInt(&whole);
    if (!whole)
        return ProtocolProblem{QStringLiteral("Номер протокола должен быть целым числом."),
                               QStringLiteral("ProtocolNomerEdit")};
    return std::nullopt;
}
