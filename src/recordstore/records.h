#pragma once

#include <QDateTime>
#include <QLatin1StringView>
#include <QString>

#include <cstring>
#include <deque>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

class QSqlQuery;
class QSqlRecord;

// Typed records that mirror table rows, and containers of record lists: what the exchange
// files and the verification dictionary hold.
namespace recordstore {

class RecordStoreError : public std::runtime_error {
public:
    explicit RecordStoreError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

enum class FieldKind { Integer, Text, DateTime };

struct FieldDef {
    FieldDef(const char* fieldName, FieldKind fieldKind)
        : name(fieldName), size(qsizetype(std::strlen(fieldName))), kind(fieldKind) {}
    const char* name;
    qsizetype size; // of the name, counted once: names are compared for every field read
    FieldKind kind;
};

// A record class: its name and its fields in declaration order.
struct RecordClass {
    const char* name;
    std::vector<FieldDef> fields;
    int indexOf(QStringView field) const; // ASCII case ignored; -1 when absent
    int indexOf(QLatin1StringView field) const;
    bool isField(int index, QLatin1StringView field) const; // ASCII case ignored
};

using FieldValue = std::variant<qint32, QString, double>;

// Which field of a record class each column of a statement's rows fills. Found once per
// statement: looking every column up by name on every row cost more than reading the rows.
class TFieldMap {
public:
    TFieldMap(const RecordClass& recordClass, const QSqlRecord& columns);
    struct Column {
        int column;
        int field;
    };
    const RecordClass& recordClass() const { return *m_class; }
    // In field order; a field two columns fill is the later column's.
    const std::vector<Column>& columns() const { return m_columns; }
    int columnOf(int field) const; // -1 when no column fills it

private:
    const RecordClass* m_class;
    std::vector<Column> m_columns;
};

class TDataSetRecord {
public:
    explicit TDataSetRecord(const RecordClass& recordClass) : m_class(&recordClass) {}
    // A record whose fields stay in the bytes of the file it was read from, at `offset`, until
    // a value is changed: a file of two million records opens without building them all.
    // The reader has checked them already.
    TDataSetRecord(const RecordClass& recordClass, QByteArray file, qsizetype offset)
        : m_class(&recordClass), m_values(std::move(file)), m_offset(offset) {}

    const RecordClass& recordClass() const { return *m_class; }
    // A field never set holds its kind's empty value: 0, empty text, 0.
    FieldValue value(int index) const;
    std::vector<FieldValue> values() const; // every field's, in field order
    void setValue(int index, FieldValue value);

    // By name; a name the class does not have throws RecordStoreError.
    qint32 integer(QStringView field) const;
    QString text(QStringView field) const;
    double dateTime(QStringView field) const;
    void setInteger(QStringView field, qint32 value);
    void setText(QStringView field, const QString& value);
    void setDateTime(QStringView field, double value);

    // Fills the fields that have a column of the same name in `row`; NULL as 0, empty, 0.
    void LoadFromDataSet(const QSqlRecord& row);
    // The same from the current row of `query`, whose columns `map` was made for.
    void LoadFromQuery(const QSqlQuery& query, const TFieldMap& map);

private:
    int require(QStringView field, FieldKind kind) const;
    const RecordClass* m_class;
    using Slots = std::vector<std::pair<int, FieldValue>>;
    Slots& ownSlots(); // the values set, after taking them out of the file
    // The values set so far, ordered by field (a file may hold a million records that set
    // nothing, and a slot for every field of every record would cost a kilobyte each), or the
    // file the values are still in, shared.
    std::variant<Slots, QByteArray> m_values;
    qsizetype m_offset = 0;
};

// An owned, ordered list of records of one class.
class TRecordList {
public:
    TRecordList(QString name, const RecordClass& recordClass)
        : m_name(std::move(name)), m_class(&recordClass) {}
    const QString& name() const { return m_name; }
    const RecordClass& recordClass() const { return *m_class; }
    int count() const { return int(m_items.size()); }
    TDataSetRecord& at(int i) { return m_items[size_t(i)]; }
    const TDataSetRecord& at(int i) const { return m_items[size_t(i)]; }
    TDataSetRecord& add() { return m_items.emplace_back(*m_class); }
    TDataSetRecord& add(TDataSetRecord record); // of this list's class, or RecordStoreError
    void clear() { m_items.clear(); }
    // The first record whose integer field `field` holds `value`, or nullptr.
    TDataSetRecord* find(QStringView field, qint32 value);

private:
    QString m_name;
    const RecordClass* m_class;
    // Records stay where they are while the list grows, and cost no allocation each.
    std::deque<TDataSetRecord> m_items;
};

// A container of record lists in a fixed order, with a class name and a component name.
class TRecordContainer {
public:
    TRecordContainer(QString className, QString componentName)
        : ClassName(std::move(className)), Name(std::move(componentName)) {}
    QString ClassName;
    QString Name;
    std::vector<TRecordList> Lists;
    TRecordList* list(QStringView name); // ASCII case ignored
};

// Days since 1899-12-30, the fraction the time of day.
double ToDateTimeValue(const QDateTime& dt);
QDateTime FromDateTimeValue(double value);

} // namespace recordstore
