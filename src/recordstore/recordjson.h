#pragma once

#include "records.h"

#include <QByteArray>
#include <QIODevice>

namespace recordstore {

// A container as JSON: {"class", "name", "lists": {LIST: [{FIELD: VALUE, …}, …]}}, lists and
// fields in their order, integers and DateTime values (days since 1899-12-30) as numbers; a
// DateTime that is no finite number as null.
QByteArray ContainerToJson(const TRecordContainer& container);
// The same text written to `device` as it is made. Throws RecordStoreError.
void WriteContainerJson(const TRecordContainer& container, QIODevice& device);

// The container a JSON text describes ("class" chooses it); fields left out, and a null
// DateTime, take their initial values. Throws RecordStoreError on anything that does not fit.
TRecordContainer ContainerFromJson(const QByteArray& json);

} // namespace recordstore
