#include "records.h"

#include "text.h"

#include <QSqlField>
#include <QSqlRecord>
#include <QVariant>

#include <cmath>

namespace recordstore {

namespace {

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

template <typename Name> int indexIn(const std::vector<FieldDef>& fields, Name field) {
    for (size_t i = 0; i < fields.size(); ++i)
        if (equalAsciiCase(QLatin1StringView(fields[i].name), field))
            return int(i);
    return -1;
}

double valueOf(const QDate& date, const QTime& time) {
    const double days = double(kEpoch.daysTo(date));
    const double fraction = time.msecsSinceStartOfDay() / 86400000.0;
    // Before the epoch the fraction still counts forward from midnight, as the format has it.
    return days < 0 ? days - fraction : days + fraction;
}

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

const FieldValue& TDataSetRecord::value(int index) const {
    for (const auto& [i, v] : m_set)
        if (i == index)
            return v;
    return initial(m_class->fields[size_t(index)].kind);
}

void TDataSetRecord::setValue(int index, FieldValue value) {
    for (auto& [i, v] : m_set)
        if (i == index) {
            v = std::move(value);
            return;
        }
    m_set.emplace_back(index, std::move(value));
}

int TDataSetRecord::require(QStringView field, FieldKind kind) const {
    const int i = m_class->indexOf(field);
    if (i < 0 || m_class->fields[size_t(i)].kind != kind)
        throw RecordStoreError(QStringLiteral("%1 has no such field: %2")
                                   .arg(QString::fromLatin1(m_class->name), field.toString()));
    return i;
}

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

void TDataSetRecord::LoadFromDataSet(const QSqlRecord& row) {
    for (int c = 0; c < row.count(); ++c) {
        const int i = m_class->indexOf(row.fieldName(c));
        if (i < 0)
            continue;
        const QVariant v = row.value(c);
        switch (m_class->fields[size_t(i)].kind) {
        case FieldKind::Integer:
            setValue(i, v.isNull() ? qint32(0) : qint32(v.toLongLong()));
            break;
        case FieldKind::Text:
            setValue(i, v.isNull() ? QString() : v.toString());
            break;
        case FieldKind::DateTime:
            setValue(i, dateTimeOf(v));
            break;
        }
    }
}

TDataSetRecord* TRecordList::find(QStringView field, qint32 value) {
    for (TDataSetRecord& r : m_items)
        if (r.integer(field) == value)
            return &r;
    return nullptr;
}

TRecordList* TRecordContainer::list(QStringView name) {
    for (TRecordList& l : Lists)
        if (equalAsciiCase(l.name(), name))
            return &l;
    return nullptr;
}

double ToDateTimeValue(const QDateTime& dt) {
    return dt.isValid() ? valueOf(dt.date(), dt.time()) : 0;
}

QDateTime FromDateTimeValue(double value) {
    if (!std::isfinite(value) || std::fabs(value) > 3.0e6)
        return QDateTime();
    const double days = std::trunc(value);
    const qint64 ms = qint64(std::llround(std::fabs(value - days) * 86400000.0));
    return QDateTime(kEpoch.addDays(qint64(days)), QTime(0, 0)).addMSecs(ms);
}

} // namespace recordstore
