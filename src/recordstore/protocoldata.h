#pragma once

#include "records.h"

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

} // namespace recordstore
