/*
 * Implements lookup of fields by name, typed records, loading of records from SQL rows, the lists
 * and containers that own those records, and conversion between QDateTime and the day-count value.
 * A record read from a file keeps the shared file bytes and its offset, and each read decodes the
 * requested fields through DecodeRecord; the first write goes through ownSlots, which decodes
 * every field into sorted slots and lets go of the bytes. Records built in memory hold only the
 * slots that were set, and any field without a slot reads as its kind's initial value. Names of
 * fields and lists are compared ignoring ASCII case.
 */
#include "records.h"

#include "recordfile.h"
#include "text.h"

#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <utility>

namespace recordstore {

namespace {

// Only a–z are folded to upper case; every other character, Cyrillic letters included, must match
// exactly. Any view offering size(), operator[] and unicode() will do, so QString and Latin-1
// views can be compared against each other.
template <typename A, typename B> bool equalAsciiCase(A a, B b) {
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a[i].unicode(), y = b[i].unicode();
        if (x >= u'a' && x <= u'z')
            x -= 32;
        if (y >= u'a' && y <= u'z')
            y -= 32;
        if (x != y)
            return false;
    }
    return true;
}

const QDate kEpoch(1899, 12, 30);

// The values are static, so the references returned stay valid for as long as the program runs; an
// enum value outside the switch falls back to the integer zero.
const FieldValue& initial(FieldKind kind) {
    static const FieldValue integer = qint32(0), text = QString(), dateTime = 0.0;
    switch (kind) {
    case FieldKind::Integer:
        return integer;
    case FieldKind::Text:
        return text;
    case FieldKind::DateTime:
        return dateTime;
    }
    return integer;
}

// A linear scan that returns the first field matching the name, or -1.
template <typename Name> int indexIn(const std::vector<FieldDef>& fields, Name field) {
    for (size_t i = 0; i < fields.size(); ++i)
        if (equalAsciiCase(QLatin1StringView(fields[i].name), field))
            return int(i);
    return -1;
}

// Days from the epoch plus the time of day as a fraction. For the day before the epoch at 12:00,
// days is -1 and the fraction 0.5, giving -1.5; two days after the epoch at 06:00 gives 2.25.
double valueOf(const QDate& date, const QTime& time) {
    const double days = double(kEpoch.daysTo(date));
    const double fraction = time.msecsSinceStartOfDay() / 86400000.0;
    // Before the epoch the fraction still counts forward from midnight, as the format has it.
    return days < 0 ? days - fraction : days + fraction;
}

// A string is read directly only when it has exactly 10 characters (date alone) or at least 19
// (date, a separator, hh:mm:ss); anything else, or a part that fails to parse, goes through
// text::storedDateTime, and an invalid result there becomes 0.
double dateTimeOf(const QVariant& v) {
    // The embedded file's "yyyy-mm-dd[ hh:mm:ss]" is read without the local time zone: the
    // value is days and a fraction, and a zone lookup for every date made reading slow.
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString();
        const QDate date = QDate::fromString(QStringView(s).left(10), Qt::ISODate);
        const QTime time = s.size() >= 19
                               ? QTime::fromString(QStringView(s).mid(11, 8), Qt::ISODate)
                               : QTime(0, 0);
        if (date.isValid() && time.isValid() && (s.size() == 10 || s.size() >= 19))
            return valueOf(date, time);
    }
    const QDateTime dt = text::storedDateTime(v);
    return dt.isValid() ? ToDateTimeValue(dt) : 0;
}

} // namespace

int RecordClass::indexOf(QStringView field) const {
    return indexIn(fields, field);
}

int RecordClass::indexOf(QLatin1StringView field) const {
    return indexIn(fields, field);
}

// An exact byte comparison is tried first, falling back to the case-insensitive one only when that
// fails; an index outside the class is never a match.
bool RecordClass::isField(int index, QLatin1StringView field) const {
    if (index < 0 || index >= int(fields.size()))
        return false;
    const FieldDef& f = fields[size_t(index)];
    return f.size == field.size() && (std::memcmp(f.name, field.data(), size_t(f.size)) == 0 ||
                                      equalAsciiCase(QLatin1StringView(f.name, f.size), field));
}

namespace {
// Binary search for the first slot whose field is not below index; it depends on setValue keeping
// the slots sorted by field.
auto slotOf(auto& set, int index) {
    return std::lower_bound(set.begin(), set.end(), index,
                            [](const auto& slot, int i) { return slot.first < i; });
}
} // namespace

// For a record still in file bytes, only the requested field is decoded (only = index), and the
// kind's initial value stands if the decoder hands nothing back. The index must lie within the
// class's fields; it is not checked here.
FieldValue TDataSetRecord::value(int index) const {
    if (const QByteArray* file = std::get_if<QByteArray>(&m_values)) {
        FieldValue v = initial(m_class->fields[size_t(index)].kind);
        DecodeRecord(*file, m_offset, *m_class, index,
                     [&](int, FieldValue&& found) { v = std::move(found); });
        return v;
    }
    const Slots& set = std::get<Slots>(m_values);
    const auto it = slotOf(set, index);
    if (it != set.end() && it->first == index)
        return it->second;
    return initial(m_class->fields[size_t(index)].kind);
}

// Starts every field at its initial value, then overwrites the fields the file or the slots
// actually hold, in a single decode or a single pass.
std::vector<FieldValue> TDataSetRecord::values() const {
    std::vector<FieldValue> out;
    out.reserve(m_class->fields.size());
    for (const FieldDef& f : m_class->fields)
        out.push_back(initial(f.kind));
    if (const QByteArray* file = std::get_if<QByteArray>(&m_values))
        DecodeRecord(*file, m_offset, *m_class, -1,
                     [&](int i, FieldValue&& v) { out[size_t(i)] = std::move(v); });
    else
        for (const auto& [i, v] : std::get<Slots>(m_values))
            out[size_t(i)] = v;
    return out;
}

// The array is copied out before m_values is replaced, because assigning Slots destroys the stored
// QByteArray that `stored` points at. The setValue calls made during decoding already find Slots,
// so they do not come back here.
TDataSetRecord::Slots& TDataSetRecord::ownSlots() {
    if (const QByteArray* stored = std::get_if<QByteArray>(&m_values)) {
        const QByteArray file = *stored;
        m_values = Slots();
        DecodeRecord(file, m_offset, *m_class, -1,
                     [this](int i, FieldValue&& v) { setValue(i, std::move(v)); });
    }
    return std::get<Slots>(m_values);
}

// Keeps the slots sorted and holds at most one slot per field. With slots for fields 1 and 4,
// setting 5 appends, setting 2 inserts between them, and setting 4 replaces the existing value.
void TDataSetRecord::setValue(int index, FieldValue value) {
    Slots& set = ownSlots();
    // Files and statements give the fields in order: the usual case is a new last slot.
    if (set.empty() || set.back().first < index) {
        set.emplace_back(index, std::move(value));
        return;
    }
    const auto it = slotOf(set, index);
    if (it != set.end() && it->first == index)
        it->second = std::move(value);
    else
        set.emplace(it, index, std::move(value));
}

// Throws both when the name is unknown and when the field exists but is of another kind.
int TDataSetRecord::require(QStringView field, FieldKind kind) const {
    const int i = m_class->indexOf(field);
    if (i < 0 || m_class->fields[size_t(i)].kind != kind)
        throw RecordStoreError(QStringLiteral("%1 has no such field: %2")
                                   .arg(QString::fromLatin1(m_class->name), field.toString()));
    return i;
}

// require has just confirmed that the field is an integer, so std::get reads the alternative of
// that kind.
qint32 TDataSetRecord::integer(QStringView f) const {
    return std::get<qint32>(value(require(f, FieldKind::Integer)));
}
QString TDataSetRecord::text(QStringView f) const {
    return std::get<QString>(value(require(f, FieldKind::Text)));
}
double TDataSetRecord::dateTime(QStringView f) const {
    return std::get<double>(value(require(f, FieldKind::DateTime)));
}
void TDataSetRecord::setInteger(QStringView f, qint32 v) {
    setValue(require(f, FieldKind::Integer), v);
}
void TDataSetRecord::setText(QStringView f, const QString& v) {
    setValue(require(f, FieldKind::Text), v);
}
void TDataSetRecord::setDateTime(QStringView f, double v) {
    setValue(require(f, FieldKind::DateTime), v);
}

namespace {

// SQL NULL becomes the kind's empty value; a DateTime is taken from either a string or a date-time
// value through dateTimeOf.
FieldValue fieldValueOf(FieldKind kind, const QVariant& v) {
    switch (kind) {
    case FieldKind::Integer:
        return v.isNull() ? qint32(0) : qint32(v.toLongLong());
    case FieldKind::Text:
        return v.isNull() ? QString() : v.toString();
    case FieldKind::DateTime:
        return dateTimeOf(v);
    }
    return qint32(0);
}

} // namespace

// The first loop lets a later column overwrite an earlier one of the same name: for columns ID,
// Name, id, the field ID gets column 2. The second loop then emits the columns in field order.
TFieldMap::TFieldMap(const RecordClass& recordClass, const QSqlRecord& columns)
    : m_class(&recordClass) {
    std::vector<int> columnOfField(recordClass.fields.size(), -1);
    for (int c = 0; c < columns.count(); ++c)
        if (const int f = recordClass.indexOf(columns.fieldName(c)); f >= 0)
            columnOfField[size_t(f)] = c;
    for (size_t f = 0; f < columnOfField.size(); ++f)
        if (columnOfField[f] >= 0)
            m_columns.push_back({columnOfField[f], int(f)});
}

// A linear search over the mapped columns only; a field that no column fills returns -1.
int TFieldMap::columnOf(int field) const {
    for (const Column& c : m_columns)
        if (c.field == field)
            return c.column;
    return -1;
}

// Builds a field map from this row's own columns on every call; LoadFromQuery avoids this by
// taking a map made once per statement.
void TDataSetRecord::LoadFromDataSet(const QSqlRecord& row) {
    const TFieldMap map(*m_class, row);
    for (const TFieldMap::Column& c : map.columns())
        setValue(c.field, fieldValueOf(m_class->fields[size_t(c.field)].kind, row.value(c.column)));
}

void TDataSetRecord::LoadFromQuery(const QSqlQuery& query, const TFieldMap& map) {
    // The first ownSlots call also moves a file-backed record into slots, then room is reserved
    // for one more slot per mapped column.
    ownSlots().reserve(ownSlots().size() + map.columns().size());
    for (const TFieldMap::Column& c : map.columns())
        setValue(c.field,
                 fieldValueOf(m_class->fields[size_t(c.field)].kind, query.value(c.column)));
}

// Class membership is decided by the RecordClass object's address, not its name.
TDataSetRecord& TRecordList::add(TDataSetRecord record) {
    if (&record.recordClass() != m_class)
        throw RecordStoreError(QStringLiteral("%1 does not belong in %2")
                                   .arg(QString::fromLatin1(record.recordClass().name), m_name));
    return m_items.emplace_back(std::move(record));
}

// The first match wins; integer() throws if the field is missing or not an integer, though an
// empty list returns nullptr without checking the field at all.
TDataSetRecord* TRecordList::find(QStringView field, qint32 value) {
    for (TDataSetRecord& r : m_items)
        if (r.integer(field) == value)
            return &r;
    return nullptr;
}

// Returns the first list whose name matches ignoring ASCII case, or nullptr.
TRecordList* TRecordContainer::list(QStringView name) {
    for (TRecordList& l : Lists)
        if (equalAsciiCase(l.name(), name))
            return &l;
    return nullptr;
}

// An invalid date-time becomes 0, the same value as the epoch at midnight.
double ToDateTimeValue(const QDateTime& dt) {
    return dt.isValid() ? valueOf(dt.date(), dt.time()) : 0;
}

// Values that are not finite, or lie beyond three million days either side of the epoch, give an
// invalid QDateTime. The day part is truncated toward zero and the fraction taken as a positive
// value, which undoes valueOf for dates before the epoch: -1.5 gives the day before the epoch plus
// 12 hours, and 2.25 gives the second day after plus 6 hours, rounded to the millisecond.
QDateTime FromDateTimeValue(double value) {
    if (!std::isfinite(value) || std::fabs(value) > 3.0e6)
        return QDateTime();
    const double days = std::trunc(value);
    const qint64 ms = qint64(std::llround(std::fabs(value - days) * 86400000.0));
    // The wall clock as written, without the time zone: no day the clocks moved shifts an
    // hour, and no date costs a look at the zone's file.
    return QDateTime(kEpoch.addDays(qint64(days)), QTime(0, 0), Qt::UTC).addMSecs(ms);
}

} // namespace recordstore
