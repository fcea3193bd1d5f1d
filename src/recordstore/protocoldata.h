#pragma once

#include "records.h"

#include <optional>

namespace recordstore {

// The twelve record classes of the exchange, mirroring their tables.
const RecordClass& ApparatRecord();
const RecordClass& IssledovanieGroupRecord();
const RecordClass& IssledovanieTypeRecord();
const RecordClass& NapravlenieRecord();
const RecordClass& OrganizatsiaRecord();
const RecordClass& OtdelenieRecord();
const RecordClass& PatsientRecord();
const RecordClass& PatsientGroupRecord();
const RecordClass& ProtocolRecord();
const RecordClass& VrachRecord();
const RecordClass& VrachTypeRecord();
const RecordClass& ZakluchenieRecord();

// The exchange container "ProtocolData" of class TProtocolData with its twelve lists in order.
TRecordContainer MakeProtocolData();

// The verification dictionary: class TVerificatorDictionaryData, one list of word records.
const RecordClass& ZakluchenieWordRecord();
TRecordContainer MakeVerificatorDictionaryData();

// An empty container of the named class, or nullopt for a class of no file we know.
std::optional<TRecordContainer> MakeContainer(const QString& className);

} // namespace recordstore
