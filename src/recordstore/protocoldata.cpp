/*
 * Declares the field layouts of the record classes used by the exchange and dictionary files, and
 * assembles empty containers from them. Each record class is built once, on the first call of its
 * function, and is returned by reference. The order of fields in a class and of lists in a
 * container is the order in which they are written. The reader looks each field up starting just
 * after the last one found, so keeping that order lets it find the next field at once.
 * MakeContainer picks a builder by exact class name.
 */
#include "protocoldata.h"

namespace recordstore {

namespace {
// One-letter aliases keep the field tables below compact; they only name FieldKind values.
constexpr FieldKind I = FieldKind::Integer;
constexpr FieldKind T = FieldKind::Text;
constexpr FieldKind D = FieldKind::DateTime;
} // namespace

// Each use defines a function holding a function-local static, which is initialised once on the
// first call, even across threads, so every caller shares one RecordClass. The field pairs after
// the class name form a braced list, and their order is the on-file order of the fields.
#define RECORD_CLASS(function, className, ...)                                                     \
    const RecordClass& function() {                                                                \
        static const RecordClass c{className, {__VA_ARGS__}};                                      \
        return c;                                                                                  \
    }

RECORD_CLASS(ApparatRecord, "TApparatRecord", {"ApparatID", I}, {"ApparatName", T})
RECORD_CLASS(IssledovanieGroupRecord, "TIssledovanieGroupRecord", {"IssledovanieGroupID", I},
             {"IssledovanieGroupName", T})
RECORD_CLASS(IssledovanieTypeRecord, "TIssledovanieTypeRecord", {"IssledovanieID", I},
             {"Issledovanie", T}, {"IssledovanieGroupID", I}, {"Biopsia", I}, {"Tsitologia", I},
             {"Gistologia", I}, {"Lecheb", I}, {"Sanats", I}, {"Intybastia", I}, {"PHMetr", I},
             {"Smiv", I}, {"Visible", I}, {"ReportOrder", I})
RECORD_CLASS(NapravlenieRecord, "TNapravlenieRecord", {"NapravlenieID", I},
             {"NapravlenieTypeID", I}, {"ProtocolID", I}, {"ResultNomer", T}, {"InDate", D},
             {"InTime", D}, {"ResultDate", D}, {"ResultText", T}, {"ZakluchenieText", T},
             {"BiopsiaDiadnostich", T}, {"BiopsiaSrochnaya", T}, {"OperatsMaterial", T},
             {"Kusochki1", I}, {"Kusochki2", I}, {"Methodika", T}, {"Kod", T},
             {"FIOPatolAnatom", T}, {"FIOLaborant", T}, {"OrganizatsiaID", I},
             {"IssledovanieID", I})
RECORD_CLASS(OrganizatsiaRecord, "TOrganizatsiaRecord", {"OrganizatsiaID", I}, {"OrganName", T})
RECORD_CLASS(OtdelenieRecord, "TOtdelenieRecord", {"OtdelenieID", I}, {"OtdelenieName", T},
             {"OtdelenieHead", T}, {"OrganizatsiaID", I})
RECORD_CLASS(PatsientRecord, "TPatsientRecord", {"PatsientID", I}, {"FIO", T}, {"Pol", T},
             {"Karta", T}, {"PatsientGroupID", I}, {"OrganizatsiaID", I})
RECORD_CLASS(PatsientGroupRecord, "TPatsientGroupRecord", {"PatsientGroupID", I},
             {"PatsientGroupName", T}, {"OrganizatsiaID", I})
RECORD_CLASS(ProtocolRecord, "TProtocolRecord", {"ProtocolID", I}, {"PatsientID", I},
             {"Vozrast", I}, {"OrganizatsiaID", I}, {"Nomer", I}, {"ProtocolDate", D},
             {"Anestezia", T}, {"ProtocolText", T}, {"Diagnos", T}, {"OtdelenieID", I},
             {"Adres", T}, {"Istor", T}, {"ApparatID", I}, {"Otdelenie", T}, {"Anamnez", T},
             {"Biopsia", T}, {"IssledovanieID", I}, {"Year", I}, {"Tsitologia", T},
             {"Gistologia", T}, {"Lecheb", T}, {"Sanats", T}, {"Intybastia", T}, {"PHMetr", T},
             {"Smiv", T}, {"State", I})
RECORD_CLASS(VrachRecord, "TVrachRecord", {"VrachID", I}, {"ProtocolID", I}, {"VrachTypeID", I},
             {"OrganizatsiaID", I}, {"IssledovanieID", I}, {"VrachOrder", I})
RECORD_CLASS(VrachTypeRecord, "TVrachTypeRecord", {"VrachTypeID", I}, {"FIO", T},
             {"OrganizatsiaID", I})
RECORD_CLASS(ZakluchenieRecord, "TZakluchenieRecord", {"ZakluchenieID", I}, {"ProtocolID", I},
             {"ZakluchenieText", T}, {"ZakluchenieOrder", I}, {"IssledovanieID", I},
             {"OrganizatsiaID", I})

RECORD_CLASS(ZakluchenieWordRecord, "TZakluchenieWordRecord", {"ZakluchenieWordID", I},
             {"ZakluchenieWord", T}, {"ZakluchenieWordWeight", I})

#undef RECORD_CLASS

TRecordContainer MakeProtocolData() {
    // The class name and the component name are kept apart; the component name must pass the
    // writer's component-name check.
    TRecordContainer c(QStringLiteral("TProtocolData"), QStringLiteral("ProtocolData"));
    // The pairs bind references to the static classes rather than copies. The array order becomes
    // the file order of the lists.
    const std::pair<const char*, const RecordClass&> lists[] = {
        {"ApparatRecordList", ApparatRecord()},
        {"IssledovanieGroupRecordList", IssledovanieGroupRecord()},
        {"IssledovanieTypeRecordList", IssledovanieTypeRecord()},
        {"NapravlenieRecordList", NapravlenieRecord()},
        {"OrganizatsiaRecordList", OrganizatsiaRecord()},
        {"OtdelenieRecordList", OtdelenieRecord()},
        {"PatsientRecordList", PatsientRecord()},
        {"PatsientGroupRecordList", PatsientGroupRecord()},
        {"ProtocolRecordList", ProtocolRecord()},
        {"VrachRecordList", VrachRecord()},
        {"VrachTypeRecordList", VrachTypeRecord()},
        {"ZakluchenieRecordList", ZakluchenieRecord()},
    };
    // Each list name is converted from Latin-1, matching the one-byte-per-character names that the
    // writer emits.
    for (const auto& [name, cls] : lists)
        c.Lists.emplace_back(QString::fromLatin1(name), cls);
    return c;
}

TRecordContainer MakeVerificatorDictionaryData() {
    TRecordContainer c(QStringLiteral("TVerificatorDictionaryData"),
                       QStringLiteral("VerificatorDictionaryData"));
    // ZakluchenieWordRecord is in no list of MakeProtocolData; only this dictionary container uses
    // it.
    c.Lists.emplace_back(QStringLiteral("ZakluchenieWordRecordList"), ZakluchenieWordRecord());
    return c;
}

// The comparison is exact and case-sensitive, so "tprotocoldata" yields nullopt. The result is
// shaped for ReadRecordStore, which needs the lists to exist before it reads into them.
std::optional<TRecordContainer> MakeContainer(const QString& className) {
    if (className == u"TProtocolData")
        return MakeProtocolData();
    if (className == u"TVerificatorDictionaryData")
        return MakeVerificatorDictionaryData();
    return std::nullopt;
}

} // namespace recordstore
