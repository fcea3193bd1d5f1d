/*
 * Writes a record container as JSON text that keeps the file's list and field order, and reads
 * such text back into a new container. WriteContainerJson builds the text in a small buffer and
 * hands it to the device after every record, so only one record's text is held at a time;
 * ContainerToJson runs the same writer into an in-memory buffer. ContainerFromJson parses the
 * whole text, lets "class" choose the container through MakeContainer, then fills records field by
 * field, checking each JSON value against its field's kind. An unknown list or field, or a value
 * of the wrong kind, throws RecordStoreError.
 */
#include "recordjson.h"

#include "protocoldata.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

namespace recordstore {

namespace {

// QJsonObject sorts its keys; the dump keeps the file's order, so it is written by hand.
QByteArray jsonString(const QString& s) {
    // Wrapping the text in a one-element array and compacting it yields ["…"], and stripping the
    // first and last byte leaves the quoted, escaped string: a"b becomes ["a\"b"], then "a\"b".
    return QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
}

// JSON has no infinity: a forged date beyond every number is written as null, as JSON
// writers write any number that is not finite; such a date holds no day to show.
QByteArray jsonNumber(double v) {
    // Seventeen significant digits let any finite double be read back to the same value; 45000.25
    // prints as 45000.25, with no trailing zeros.
    return std::isfinite(v) ? QByteArray::number(v, 'g', 17) : QByteArrayLiteral("null");
}

} // namespace

void WriteContainerJson(const TRecordContainer& c, QIODevice& device) {
    // The object and its "lists" member are opened here and closed by the text appended after the
    // last list.
    QByteArray out = "{\n  \"class\": " + jsonString(c.ClassName) +
                     ",\n  \"name\": " + jsonString(c.Name) + ",\n  \"lists\": {";
    // Written a record at a time: a dump of a million records never holds all their text.
    auto flush = [&out, &device] {
        // A short write throws before the buffer is cleared, so the device holds at most the
        // records that were written in full.
        if (device.write(out) != out.size())
            throw RecordStoreError(QStringLiteral("JSON не записан: %1").arg(device.errorString()));
        out.clear();
    };
    for (size_t l = 0; l < c.Lists.size(); ++l) {
        const TRecordList& list = c.Lists[l];
        // The first list follows the opening brace with a bare line break; each later list is
        // preceded by a comma.
        out += (l ? ",\n    " : "\n    ") + jsonString(list.name()) + ": [";
        const auto& fields = list.recordClass().fields;
        for (int i = 0; i < list.count(); ++i) {
            const TDataSetRecord& r = list.at(i);
            out += i ? ",\n      {" : "\n      {";
            // Takes every field of the record at once, so a record still held as file bytes is
            // decoded in one pass rather than once per field.
            const std::vector<FieldValue> values = r.values();
            for (size_t f = 0; f < fields.size(); ++f) {
                // Field names are our own ASCII identifiers: nothing in them needs escaping.
                out += f ? ", \"" : "\"";
                out += fields[f].name;
                out += "\": ";
                // values() has one entry per field of the class, in the same order as fields, so
                // the same index serves both.
                const FieldValue& v = values[f];
                switch (fields[f].kind) {
                case FieldKind::Integer:
                    out += QByteArray::number(std::get<qint32>(v));
                    break;
                case FieldKind::Text:
                    // An empty text is written as "" directly, the same text jsonString would
                    // produce, without building a JSON document for it.
                    out += std::get<QString>(v).isEmpty() ? QByteArrayLiteral("\"\"")
                                                          : jsonString(std::get<QString>(v));
                    break;
                case FieldKind::DateTime:
                    out += jsonNumber(std::get<double>(v));
                    break;
                }
            }
            out += '}';
            // Each finished record goes to the device at once, leaving the buffer empty for the
            // next.
            flush();
        }
        // An empty list closes right after its "[", giving [], while a filled one closes on its
        // own indented line.
        out += list.count() ? "\n    ]" : "]";
    }
    out += "\n  }\n}\n";
    flush();
}

QByteArray ContainerToJson(const TRecordContainer& c) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    WriteContainerJson(c, buffer);
    return buffer.data();
}

TRecordContainer ContainerFromJson(const QByteArray& json) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    // A text that fails to parse, or that parses to anything other than an object, stops here.
    if (!doc.isObject())
        throw RecordStoreError(QStringLiteral("это не объект JSON: %1").arg(error.errorString()));
    const QJsonObject root = doc.object();
    // MakeContainer returns no value for a class it does not recognise, and the message then lists
    // the classes that are accepted.
    std::optional<TRecordContainer> made =
        MakeContainer(root.value(QStringLiteral("class")).toString());
    if (!made)
        throw RecordStoreError(QStringLiteral(
            "\"class\" должен быть \"TProtocolData\" или \"TVerificatorDictionaryData\""));
    TRecordContainer c = std::move(*made);
    // Without a "name" member, the container keeps the name MakeContainer gave it.
    if (root.contains(QStringLiteral("name")))
        c.Name = root.value(QStringLiteral("name")).toString();
    // A missing or non-object "lists" reads as an empty object, which leaves every list of the
    // container empty.
    const QJsonObject lists = root.value(QStringLiteral("lists")).toObject();
    for (auto it = lists.begin(); it != lists.end(); ++it) {
        // The list name is matched ignoring ASCII case; an unknown name, or a value that is not an
        // array, throws.
        TRecordList* list = c.list(it.key());
        if (!list || !it.value().isArray())
            throw RecordStoreError(QStringLiteral("неизвестный список %1").arg(it.key()));
        for (const QJsonValue& item : it.value().toArray()) {
            if (!item.isObject())
                throw RecordStoreError(
                    QStringLiteral("запись списка %1 не является объектом").arg(it.key()));
            // The record is appended before its fields are checked; if a check throws, the whole
            // local container is discarded with it.
            TDataSetRecord& r = list->add();
            const QJsonObject fields = item.toObject();
            for (auto f = fields.begin(); f != fields.end(); ++f) {
                // Field names are matched ignoring ASCII case, just as list names are.
                const int index = list->recordClass().indexOf(f.key());
                if (index < 0)
                    throw RecordStoreError(
                        QStringLiteral("неизвестное поле %1 в списке %2").arg(f.key(), it.key()));
                const FieldKind kind = list->recordClass().fields[size_t(index)].kind;
                const QJsonValue v = f.value();
                // JSON numbers arrive as doubles, so an integer field accepts only a whole value
                // within qint32's range: 7 is taken, while 7.5 or 3000000000 throws. A DateTime
                // field takes any number, or null as 0.
                if (kind == FieldKind::Text && v.isString())
                    r.setValue(index, v.toString());
                else if (kind == FieldKind::Integer && v.isDouble() &&
                         v.toDouble() == std::trunc(v.toDouble()) &&
                         v.toDouble() >= -2147483648.0 && v.toDouble() <= 2147483647.0)
                    r.setValue(index, qint32(v.toDouble()));
                else if (kind == FieldKind::DateTime && v.isDouble())
                    r.setValue(index, v.toDouble());
                else if (kind == FieldKind::DateTime && v.isNull())
                    r.setValue(index, 0.0); // what a dump shows for a date of no day
                else
                    throw RecordStoreError(
                        QStringLiteral("поле %1 в списке %2: значение не того вида")
                            .arg(f.key(), it.key()));
            }
        }
    }
    // Fields the JSON left out never got a slot and so read as their kind's initial value.
    return c;
}

} // namespace recordstore
