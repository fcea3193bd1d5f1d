#include "records.h"

#include "text.h"

#include <QSqlField>
#include <QSqlRecord>
#include <QVariant>

#include <cmath>

namespace recordstore {

namespace {

bool equalAsciiCase(QStringView a, QStringView b) {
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

FieldValue initial(FieldKind kind) {
    switch (kind) {
    case FieldKind::Integer:
        return qint32(0);
    case FieldKind::Text:
        return QString();
    case FieldKind::DateTime:
        return 0.0;
    }
    return qint32(0);
}

double dateTimeOf(const QVariant& v) {
    const QDateTime dt = text::storedDateTime(v);
    return dt.isValid() ? ToDateTimeValue(dt) : 0;
}

} // namespace

int RecordClass::indexOf(QStringView field) const {
    for (size_t i = 0; i < fields.size(); ++i)
        if (equalAsciiCase(QString::fromLatin1(fields[i].name), field))
            return int(i);
    return -1;
}

TDataSetRecord::TDataSetRecord(const RecordClass& recordClass) : m_class(&recordClass) {
    for (const FieldDef& f : recordClass.fields)
        m_values.push_back(initial(f.kind));
}

void TDataSetRecord::setValue(int index, FieldValue value) {
    m_values[size_t(index)] = std::move(value);
}

int TDataSetRecord::require(QStringView field, FieldKind kind) const {
    const int i = m_class->indexOf(field);
    if (i < 0 || m_class->fields[size_t(i)].kind != kind)
        throw RecordStoreError(QStringLiteral("%1 has no such field: %2")
                                   .arg(QString::fromLatin1(m_class->name), field.toString()));
    return i;
}

qint32 TDataSetRecord::integer(QStringView f) const {
    return std::get<qint32>(m_values[size_t(require(f, FieldKind::Integer))]);
}
QString TDataSetRecord::text(QStringView f) const {
    return std::get<QString>(m_values[size_t(require(f, FieldKind::Text))]);
}
double TDataSetRecord::dateTime(QStringView f) const {
    return std::get<double>(m_values[size_t(require(f, FieldKind::DateTime))]);
}
void TDataSetRecord::setInteger(QStringView f, qint32 v) {
    m_values[size_t(require(f, FieldKind::Integer))] = v;
}
void TDataSetRecord::setText(QStringView f, const QString& v) {
    m_values[size_t(require(f, FieldKind::Text))] = v;
}
void TDataSetRecord::setDateTime(QStringView f, double v) {
    m_values[size_t(require(f, FieldKind::DateTime))] = v;
}

void TDataSetRecord::LoadFromDataSet(const QSqlRecord& row) {
    for (int c = 0; c < row.count(); ++c) {
        const int i = m_class->indexOf(row.fieldName(c));
        if (i < 0)
            continue;
        const QVariant v = row.value(c);
        switch (m_class->fields[size_t(i)].kind) {
        case FieldKind::Integer:
            m_values[size_t(i)] = v.isNull() ? qint32(0) : qint32(v.toLongLong());
            break;
        case FieldKind::Text:
            m_values[size_t(i)] = v.isNull() ? QString() : v.toString();
            break;
        case FieldKind::DateTime:
            m_values[size_t(i)] = dateTimeOf(v);
            break;
        }
    }
}

TDataSetRecord& TRecordList::add() {
    m_items.push_back(std::make_unique<TDataSetRecord>(*m_class));
    return *m_items.back();
}

TDataSetRecord* TRecordList::find(QStringView field, qint32 value) {
    for (const auto& r : m_items)
        if (r->integer(field) == value)
            return r.get();
    return nullptr;
}

TRecordList* TRecordContainer::list(QStringView name) {
    for (TRecordList& l : Lists)
        if (equalAsciiCase(l.name(), name))
            return &l;
    return nullptr;
}

double ToDateTimeValue(const QDateTime& dt) {
    if (!dt.isValid())
        return 0;
    const double days = double(kEpoch.daysTo(dt.date()));
    const double fraction = dt.time().msecsSinceStartOfDay() / 86400000.0;
    // Before the epoch the fraction still counts forward from midnight, as the format has it.
    return days < 0 ? days - fraction : days + fraction;
}

QDateTime FromDateTimeValue(double value) {
    if (!std::isfinite(value) || std::fabs(value) > 3.0e6)
        return QDateTime();
    const double days = std::trunc(value);
    const qint64 ms = qint64(std::llround(std::fabs(value - days) * 86400000.0));
    return QDateTime(kEpoch.addDays(qint64(days)), QTime(0, 0)).addMSecs(ms);
}

} // namespace recordstore
