/*
 * Reads and writes the record store format. It starts with a header that names the class and the
 * stream length, followed by a "TPF0" stream with the container's class and name. Then comes one
 * collection per list, whose items are tagged field values, each closed by an End byte. Writing
 * goes either into memory through WriteRecordStore or through RecordStoreWriter, which streams to
 * a QSaveFile and patches the length on commit; callers call beginList, add or addBytes, and
 * endList per list, then commit once. Reading checks every read against what remains, and records
 * keep only their offset into the shared file bytes, from which DecodeRecord reads their fields
 * later.
 */
#include "recordfile.h"

#include "privatefile.h"
#include "win1251.h"

#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QtEndian>

#include <sys/mman.h>

#include <cmath>
#include <cstring>

namespace recordstore {

namespace {

// A tag byte precedes every value. End closes a record, a list, and the container's properties and
// children alike.
enum Tag : quint8 {
    End = 0x00,
    Record = 0x01,
    Int8 = 0x02,
    Int16 = 0x03,
    Int32 = 0x04,
    Extended = 0x05,
    String = 0x06,
    LongString = 0x0C,
    Collection = 0x0E,
    WideString = 0x12,
    Utf8String = 0x14,
};

class Writer {
public:
    QByteArray out;
    void byte(quint8 b) { out.append(char(b)); }
    // Writes v as sizeof(T) little-endian bytes whatever the host's byte order is.
    template <typename T> void little(T v) {
        char buf[sizeof(T)];
        qToLittleEndian(v, buf);
        out.append(buf, sizeof(T));
    }
    // One length byte precedes the text, so it holds at most 255 bytes; isComponentName keeps
    // container names within that limit.
    void shortText(QByteArrayView ascii) {
        byte(quint8(ascii.size()));
        out.append(ascii);
    }
    // Picks the narrowest tag that holds v. For example, 100 becomes Int8 then 0x64, 200 becomes
    // Int16 then C8 00, and 40000 becomes Int32 then four bytes.
    void integer(qint32 v) {
        if (v >= -128 && v <= 127) {
            byte(Int8);
            byte(quint8(qint8(v)));
        } else if (v >= -32768 && v <= 32767) {
            byte(Int16);
            little<qint16>(qint16(v));
        } else {
            byte(Int32);
            little<qint32>(v);
        }
    }
    // ASCII text is stored one byte per character, under String up to 255 characters and under
    // LongString beyond that. Other text goes as UTF-8 when that is shorter than two bytes per
    // UTF-16 unit, and as UTF-16 otherwise. For example, "Dя" has 2 units and 3 UTF-8 bytes, and 3
    // < 4, so it becomes Utf8String; "Да" has 4 UTF-8 bytes, which is not under 4, so it becomes
    // WideString.
    void text(const QString& s) {
        const qsizetype w = s.size();
        const bool ascii =
            std::all_of(s.cbegin(), s.cend(), [](QChar c) { return c.unicode() < 0x80; });
        if (ascii) {
            if (w <= 255) {
                byte(String);
                byte(quint8(w));
            } else {
                byte(LongString);
                little<qint32>(qint32(w));
            }
            // The bytes are filled in place after one resize instead of through a converted copy.
            // Every character is below 0x80 here, so its low byte is the whole character.
            const qsizetype at = out.size();
            out.resize(at + w);
            char* p = out.data() + at;
            for (QChar c : s)
                *p++ = char(c.unicode());
            return;
        }
        const QByteArray utf8 = s.toUtf8();
        if (utf8.size() < 2 * w) {
            byte(Utf8String);
            little<qint32>(qint32(utf8.size()));
            out.append(utf8);
            return;
        }
        byte(WideString);
        little<qint32>(qint32(w));
        for (QChar c : s)
            little<quint16>(c.unicode());
    }
};

// Every read is checked against what is left, so a forged length cannot run past the end
// or make a huge allocation.
class Reader {
public:
    // Only a reference is held, so the bytes must outlive the reader, as must the views returned
    // by bytes and shortName.
    explicit Reader(const QByteArray& bytes) : m_data(bytes) {}
    qsizetype pos = 0;
    qsizetype left() const { return m_data.size() - pos; }
    // A negative n can come from a signed length read off the file, and it is refused just like
    // one that is too long.
    void need(qsizetype n) const {
        if (n < 0 || n > left())
            throw RecordStoreError(QStringLiteral("файл кончается раньше своих записей"));
    }
    quint8 byte() {
        need(1);
        return quint8(m_data[pos++]);
    }
    quint8 peek() const {
        need(1);
        return quint8(m_data[pos]);
    }
    template <typename T> T little() {
        need(sizeof(T));
        const T v = qFromLittleEndian<T>(m_data.constData() + pos);
        pos += sizeof(T);
        return v;
    }
    // The next `n` bytes in place.
    QByteArrayView bytes(qsizetype n) {
        need(n);
        const QByteArrayView b(at(), n);
        pos += n;
        return b;
    }
    QString shortText() { return QString::fromLatin1(bytes(byte())); }
    // A name in place: looked up for every field of every record, it is never copied.
    QLatin1StringView shortName() {
        const quint8 n = byte();
        need(n);
        const QLatin1StringView name(at(), n);
        pos += n;
        return name;
    }
    // Only the three integer tags are accepted. Any other tag is an error, including a text tag
    // where an integer field was expected.
    qint32 integerOf(quint8 tag) {
        switch (tag) {
        case Int8:
            return qint8(byte());
        case Int16:
            return little<qint16>();
        case Int32:
            return little<qint32>();
        default:
            throw RecordStoreError(QStringLiteral("неизвестный вид значения %1").arg(tag));
        }
    }
    // The 32-bit length is checked against the remaining bytes as soon as it is read, before
    // anything is sliced or allocated from it.
    qint32 length() {
        const qint32 n = little<qint32>();
        need(n);
        return n;
    }
    const char* at() const { return m_data.constData() + pos; }

private:
    const QByteArray& m_data;
};

// String and LongString are decoded as Windows-1251, which agrees with ASCII for what the writer
// emits; Utf8String and WideString carry Unicode.
QString readText(Reader& r, quint8 tag) {
    switch (tag) {
    case String:
        return win1251::decode(r.bytes(r.byte()));
    case LongString:
        return win1251::decode(r.bytes(r.length()));
    case Utf8String:
        return QString::fromUtf8(r.bytes(r.length()));
    case WideString: {
        const qint32 units = r.little<qint32>();
        // Comparing with half of what remains bounds the unit count by the bytes left without
        // multiplying, so a huge count cannot overflow the check.
        if (units < 0 || units > r.left() / 2)
            throw RecordStoreError(QStringLiteral("файл кончается раньше своих записей"));
        QString s(units, Qt::Uninitialized);
        for (qint32 i = 0; i < units; ++i)
            s[i] = QChar(r.little<quint16>());
        // A surrogate without its pair is no letter: the engines would take the next one with
        // it.
        for (qint32 i = 0; i < units; ++i) {
            // A high surrogate followed by a low one is stepped over as a pair. For example, units
            // D800 0041 become U+FFFD followed by A.
            if (s[i].isHighSurrogate() && i + 1 < units && s[i + 1].isLowSurrogate())
                ++i;
            else if (s[i].isSurrogate())
                s[i] = QChar::ReplacementCharacter;
        }
        return s;
    }
    default:
        throw RecordStoreError(QStringLiteral("неизвестный вид текста %1").arg(tag));
    }
}

// Checks a text and moves past it.
void skipText(Reader& r, quint8 tag) {
    // The same length checks as in readText apply, so an unwanted field still fails on a truncated
    // file.
    switch (tag) {
    case String:
        r.bytes(r.byte());
        return;
    case LongString:
    case Utf8String:
        r.bytes(r.length());
        return;
    case WideString: {
        const qint32 units = r.little<qint32>();
        if (units < 0 || units > r.left() / 2)
            throw RecordStoreError(QStringLiteral("файл кончается раньше своих записей"));
        r.pos += 2 * qsizetype(units);
        return;
    }
    default:
        throw RecordStoreError(QStringLiteral("неизвестный вид текста %1").arg(tag));
    }
}

// Reads one value of a field of kind `kind` whose tag has been read.
template <typename Take>
void readValue(Reader& r, FieldKind kind, quint8 tag, bool wanted, int index, Take& take) {
    // Every value is consumed even when it is not wanted, so the reader stays aligned on the next
    // field name.
    switch (kind) {
    case FieldKind::Integer: {
        const qint32 v = r.integerOf(tag);
        if (wanted)
            take(index, v);
        break;
    }
    case FieldKind::Text:
        if (wanted)
            take(index, readText(r, tag));
        else
            skipText(r, tag);
        break;
    case FieldKind::DateTime:
        // A date is either a 10-byte extended float or, when it is stored with an integer tag,
        // that integer converted to double.
        if (tag == Extended) {
            r.need(10);
            const double v = FromExtended(r.at());
            r.pos += 10;
            if (wanted)
                take(index, v);
        } else {
            const double v = double(r.integerOf(tag));
            if (wanted)
                take(index, v);
        }
        break;
    }
}

// kAllFields hands every field to take; kNoField matches no index, so readFields then only
// validates and advances.
constexpr int kAllFields = -1, kNoField = -2;

// Reads the fields of one record up to its end, checking each; the value of field `only`, or
// of every field with kAllFields, goes to `take`. `next` starts as the field after the one
// read last: files give the fields in declaration order, so it is almost always the one named.
template <typename Take> void readFields(Reader& r, const RecordClass& c, int only, Take take) {
    int next = 0;
    while (r.peek() != End) {
        const QLatin1StringView name = r.shortName();
        // When the hinted field does not match, a full lookup by name decides. A name that matches
        // no field is an error rather than being skipped.
        const int index = c.isField(next, name) ? next : c.indexOf(name);
        if (index < 0)
            throw RecordStoreError(QStringLiteral("неизвестное поле %1").arg(name));
        next = index + 1;
        const bool wanted = only == kAllFields || only == index;
        const quint8 tag = r.byte();
        // Errors from the value are rethrown with the field name in front, and ReadRecordStore
        // then adds the list and the record number in front of that.
        try {
            readValue(r, c.fields[size_t(index)].kind, tag, wanted, index, take);
        } catch (const RecordStoreError& e) {
            throw RecordStoreError(
                QStringLiteral("поле %1: %2").arg(name, QString::fromUtf8(e.what())));
        }
    }
    // Consumes the End byte that closes the record.
    r.byte();
}

// A component's name as the stream names it: empty, or a Latin identifier of one length byte.
bool isComponentName(const QString& name) {
    // An empty name matches through the optional group. "Protocol Data" fails on the space and
    // "1st" fails on its leading digit; 255 is what one length byte can count.
    static const QRegularExpression identifier(QStringLiteral("^([A-Za-z_][A-Za-z0-9_]*)?$"));
    return name.size() <= 255 && identifier.match(name).hasMatch();
}

QString badName(const QString& name) {
    return QStringLiteral("имя компонента «%1» недопустимо: только латинские буквы, цифры и "
                          "знак _, не с цифры, не длиннее 255")
        .arg(name);
}

} // namespace

// Builds the 80-bit extended layout: a 64-bit mantissa with an explicit leading bit, then the sign
// and a 15-bit exponent biased by 16383. For 1.0, frexp gives 0.5 and 1, so the mantissa is 2^63
// and the exponent field is 1 - 1 + 16383 = 0x3FFF. Zero, infinities and NaN all become ten zero
// bytes.
QByteArray ToExtended(double value) {
    QByteArray out(10, '\0');
    if (value == 0 || !std::isfinite(value))
        return out;
    int exponent = 0;
    const double fraction = std::frexp(
        std::fabs(value), &exponent); // value = fraction * 2^exponent, fraction in [0.5, 1)
    const quint64 mantissa = quint64(std::ldexp(fraction, 64)); // exact: a double has 53 bits
    const quint16 signExponent = quint16((value < 0 ? 0x8000 : 0) | quint16(exponent - 1 + 16383));
    qToLittleEndian(mantissa, out.data());
    qToLittleEndian(signExponent, out.data() + 8);
    return out;
}

// Reverses ToExtended: a mantissa of 2^63 with exponent 0x3FFF gives ldexp(2^63, -63) = 1. A zero
// mantissa, or the all-ones exponent, reads as 0, which matches what ToExtended writes for such
// values.
double FromExtended(const char* b) {
    const quint64 mantissa = qFromLittleEndian<quint64>(b);
    const quint16 signExponent = qFromLittleEndian<quint16>(b + 8);
    const int exponent = signExponent & 0x7FFF;
    if (mantissa == 0 || exponent == 0x7FFF)
        return 0;
    const double magnitude = std::ldexp(double(mantissa), exponent - 16383 - 63);
    return (signExponent & 0x8000) ? -magnitude : magnitude;
}

namespace {

// The header with its length still zero, "TPF0" and the container's names; returns where the
// length goes and where the counted bytes start.
std::pair<qsizetype, qsizetype> writeHeader(Writer& w, const QString& className,
                                            const QString& name) {
    // The name is checked before any byte is added, so a bad name adds nothing to the output.
    if (!isComponentName(name))
        throw RecordStoreError(badName(name));
    // 0xFF and the word 10 open the header. The uppercased class name is cut to 63 characters and
    // closed by a zero byte, so with the three leading bytes the zero lands within the first 79
    // bytes that ReadRecordStore searches.
    w.byte(0xFF);
    w.little<quint16>(10);
    w.out.append(className.toUpper().toLatin1().left(63));
    w.byte(0);
    // 0x1030 fills the two flag bytes, which the reader skips; the four-byte length after them is
    // patched once the stream's size is known.
    w.little<quint16>(0x1030);
    const qsizetype lengthAt = w.out.size();
    w.little<qint32>(0);
    // The length counts from here to the end of the file, the "TPF0" signature included.
    const qsizetype streamStart = w.out.size();
    w.out.append("TPF0");
    w.shortText(className.toLatin1());
    w.shortText(name.toLatin1());
    return {lengthAt, streamStart};
}

void writeListStart(Writer& w, const QString& name) {
    w.shortText(name.toLatin1());
    w.byte(Collection);
}

// Fields are written in class order. Integers always appear, even when zero, while empty texts and
// zero dates are left out, so those fields are absent from the record.
void writeRecord(Writer& w, const TDataSetRecord& r) {
    const auto& fields = r.recordClass().fields;
    w.byte(Record);
    // values() yields one entry per field, in the same order as fields; the field's kind decides
    // which alternative std::get reads.
    const std::vector<FieldValue> values = r.values();
    for (size_t f = 0; f < fields.size(); ++f) {
        const FieldValue& v = values[f];
        const QByteArrayView name(fields[f].name, fields[f].size);
        switch (fields[f].kind) {
        case FieldKind::Integer:
            w.shortText(name);
            w.integer(std::get<qint32>(v));
            break;
        case FieldKind::Text:
            if (!std::get<QString>(v).isEmpty()) {
                w.shortText(name);
                w.text(std::get<QString>(v));
            }
            break;
        case FieldKind::DateTime:
            // A forged date beyond every number is no date, as zero is.
            if (std::get<double>(v) != 0 && std::isfinite(std::get<double>(v))) {
                w.shortText(name);
                w.byte(Extended);
                w.out.append(ToExtended(std::get<double>(v)));
            }
            break;
        }
    }
    w.byte(End);
}

} // namespace

// Lists are written in container order, each closed by End. The two final End bytes close the
// container's properties and its child components, and only then is the length known and stored in
// the header's slot.
QByteArray WriteRecordStore(const TRecordContainer& c) {
    Writer w;
    const auto [lengthAt, streamStart] = writeHeader(w, c.ClassName, c.Name);
    for (const TRecordList& list : c.Lists) {
        writeListStart(w, list.name());
        for (int i = 0; i < list.count(); ++i)
            writeRecord(w, list.at(i));
        w.byte(End);
    }
    w.byte(End);
    w.byte(End);
    qToLittleEndian(qint32(w.out.size() - streamStart), w.out.data() + lengthAt);
    return w.out;
}

// Swapping moves out's buffer into the writer and back, so the record is appended to out without
// copying what out already holds.
void AppendRecordBytes(QByteArray& out, const TDataSetRecord& record) {
    Writer w;
    w.out.swap(out);
    writeRecord(w, record);
    w.out.swap(out);
}

// Holds the save file and the tail of the output not yet written to it; written plus the buffered
// size is the file offset of the next byte.
struct RecordStoreWriter::Parts {
    explicit Parts(const QString& path) : file(path) {}
    QSaveFile file;
    Writer w;
    qint64 written = 0; // bytes handed to the file before those in `w`
    qsizetype lengthAt = 0, streamStart = 0;
    int count = 0;
};

RecordStoreWriter::RecordStoreWriter(const QString& path, const QString& className,
                                     const QString& name)
    : m_path(path), m_parts(std::make_unique<Parts>(path)) {
    // Either failure throws through fail before the header is built.
    if (!m_parts->file.open(QIODevice::WriteOnly) || !MakePrivate(m_parts->file, path))
        fail();
    std::tie(m_parts->lengthAt, m_parts->streamStart) = writeHeader(m_parts->w, className, name);
}

RecordStoreWriter::~RecordStoreWriter() = default;

// QSaveFile's own error is preferred. When it reports none, errno from the C library is used
// instead.
void RecordStoreWriter::fail() {
    const QString why = m_parts->file.error() != QFileDevice::NoError
                            ? m_parts->file.errorString()
                            : QString::fromLocal8Bit(strerror(errno));
    throw RecordStoreError(QStringLiteral("Невозможно записать файл %1: %2").arg(m_path, why));
}

// The buffer is written only once it is longer than above, so add keeps up to kBuffer bytes in
// memory while flush(0) empties the buffer.
void RecordStoreWriter::flush(qsizetype above) {
    QByteArray& out = m_parts->w.out;
    if (out.size() <= above)
        return;
    if (m_parts->file.write(out) != out.size())
        fail();
    m_parts->written += out.size();
    out.resize(0);
}

// Resets the count so that endList reports only this list's records.
void RecordStoreWriter::beginList(const QString& name) {
    writeListStart(m_parts->w, name);
    m_parts->count = 0;
}

void RecordStoreWriter::add(const TDataSetRecord& record) {
    writeRecord(m_parts->w, record);
    ++m_parts->count;
    flush(kBuffer);
}

// count is the number of records already encoded in records. A chunk below kBuffer joins the
// buffer. A larger chunk first flushes the buffer to keep the byte order, then goes straight to
// the file without being copied.
void RecordStoreWriter::addBytes(QByteArrayView records, int count) {
    m_parts->count += count;
    if (records.size() < kBuffer) {
        m_parts->w.out.append(records);
        flush(kBuffer);
        return;
    }
    flush(0);
    if (m_parts->file.write(records.data(), records.size()) != records.size())
        fail();
    m_parts->written += records.size();
}

// Returns the number of records added since beginList, including those passed to addBytes.
int RecordStoreWriter::endList() {
    m_parts->w.byte(End);
    return m_parts->count;
}

// After the final End bytes and flush(0), written equals the file's size. streamStart is a file
// offset because the header began the buffer, so the length goes into its slot by seeking back.
// QSaveFile replaces the target only on a successful commit.
void RecordStoreWriter::commit() {
    m_parts->w.byte(End);
    m_parts->w.byte(End);
    flush(0);
    char length[4];
    qToLittleEndian(qint32(m_parts->written - m_parts->streamStart), length);
    if (!m_parts->file.seek(m_parts->lengthAt) || m_parts->file.write(length, 4) != 4 ||
        !m_parts->file.commit())
        fail();
}

// Reading starts at a record's offset, just past its Record tag as stored by ReadRecordStore, and
// runs to the record's End. `only` selects one field index, or kAllFields selects every field.
void DecodeRecord(const QByteArray& bytes, qsizetype offset, const RecordClass& recordClass,
                  int only, const std::function<void(int, FieldValue&&)>& take) {
    Reader r(bytes);
    r.pos = offset;
    readFields(r, recordClass, only, take);
}

void ReadRecordStore(const QByteArray& bytes, TRecordContainer& into) {
    // Read into empty lists of the same classes and hand them over only when the whole file
    // has been read: a list the file does not name ends up empty, a failure changes nothing.
    TRecordContainer c(into.ClassName, into.Name);
    for (const TRecordList& list : into.Lists)
        c.Lists.emplace_back(list.name(), list.recordClass());
    const QByteArray& file = bytes; // shared by the records
    Reader r(file);
    const QString notOurs = QStringLiteral("это не файл обмена протоколами и не словарь");
    // 0xFF followed by 10 as a little-endian word marks the header; anything else is refused
    // before the name search.
    if (bytes.size() < 3 || quint8(bytes[0]) != 0xFF ||
        qFromLittleEndian<quint16>(bytes.constData() + 1) != 10)
        throw RecordStoreError(notOurs);
    // The header's name runs to its zero byte within the first 79 bytes; then two bytes of
    // flags and the length of everything after the header.
    const qsizetype zero = bytes.left(79).indexOf('\0', 3);
    // The stream starts at zero + 7, because the zero byte, two flag bytes and four length bytes
    // follow the name. With the writer's 63-character cap, the zero sits at offset 66 at most.
    if (zero < 0 || bytes.size() < zero + 7)
        throw RecordStoreError(notOurs);
    r.pos = zero + 7;
    if (r.left() < 4 || bytes.mid(r.pos, 4) != "TPF0")
        throw RecordStoreError(notOurs);
    // The length must equal the bytes after the header exactly, so a truncated file and trailing
    // bytes are both refused.
    if (const quint32 length = qFromLittleEndian<quint32>(bytes.constData() + zero + 3);
        length != quint64(r.left()))
        throw RecordStoreError(QStringLiteral("заголовок файла называет %1 байт записей, а в файле "
                                              "их %2: файл испорчен или обрезан")
                                   .arg(length)
                                   .arg(r.left()));
    r.pos += 4;
    // A byte of the form 0xF? before the class name is a flags prefix. When its bit 0x02 is set,
    // an integer follows, which is read and discarded.
    if ((r.peek() & 0xF0) == 0xF0) {
        const quint8 prefix = r.byte();
        if (prefix & 0x02)
            r.integerOf(r.byte());
    }
    r.shortText(); // the class name
    const QString name = r.shortText();
    if (!isComponentName(name))
        throw RecordStoreError(badName(name));
    c.Name = name;
    while (r.peek() != End) {
        const QString property = r.shortText();
        TRecordList* list = c.list(property);
        if (!list)
            throw RecordStoreError(QStringLiteral("неизвестный список %1").arg(property));
        if (r.byte() != Collection)
            throw RecordStoreError(QStringLiteral("%1 не является списком").arg(property));
        list->clear(); // named twice: the last one holds
        while (r.peek() != End) {
            quint8 tag = r.byte();
            if (tag == Int8 || tag == Int16 || tag == Int32) { // an item index: ignored
                r.integerOf(tag);
                tag = r.byte();
            }
            const QString where =
                QStringLiteral("список %1, запись %2").arg(property).arg(list->count() + 1);
            if (tag != Record)
                throw RecordStoreError(
                    QStringLiteral("%1: неизвестный вид записи %2").arg(where).arg(tag));
            // The record keeps the shared bytes and the offset just past its Record tag. The pass
            // below validates the fields without decoding them, so a bad field fails the load with
            // its list and record number.
            list->add(TDataSetRecord(list->recordClass(), file, r.pos));
            try {
                readFields(r, list->recordClass(), kNoField, [](int, FieldValue&&) {});
            } catch (const RecordStoreError& e) {
                throw RecordStoreError(where + QStringLiteral(", ") + QString::fromUtf8(e.what()));
            }
        }
        // Consumes the End that closes this list's collection.
        r.byte();
    }
    // This End closes the container's properties. The next byte must close its children, since
    // only a component without children is accepted.
    r.byte();
    if (r.byte() != End)
        throw RecordStoreError(QStringLiteral("в файле есть вложенные компоненты"));
    into.Name = c.Name;
    into.Lists = std::move(c.Lists);
}

void WriteRecordStoreFile(const QString& path, const TRecordContainer& container) {
    // The new file is written beside the old one and takes its place only when complete: a
    // full disk or a crash leaves the previous exchange file or dictionary as it was.
    RecordStoreWriter w(path, container.ClassName, container.Name);
    for (const TRecordList& list : container.Lists) {
        w.beginList(list.name());
        for (int i = 0; i < list.count(); ++i)
            w.add(list.at(i));
        w.endList();
    }
    w.commit();
}

void ReadRecordStoreFile(const QString& path, TRecordContainer& container) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw RecordStoreError(
            QStringLiteral("Невозможно открыть файл %1: %2").arg(path, f.errorString()));
    // The whole file is read into one buffer, which the records then share.
    QByteArray bytes(f.size(), Qt::Uninitialized);
    // A big file goes into huge pages: taking the memory 4 KB at a time cost more than reading.
    const quintptr huge = 2 << 20, from = (quintptr(bytes.data()) + huge - 1) & ~(huge - 1);
    // 2 << 20 is 2 MiB, and from is the buffer's start rounded up to that boundary. For example, a
    // 5 MiB buffer at 0x1001000 rounds to 0x1200000 and ends at 0x1501000, so the advice covers
    // about its last 3 MiB. A buffer without a whole aligned 2 MiB inside it gets no advice.
    if (from + huge <= quintptr(bytes.data() + bytes.size()))
        madvise(reinterpret_cast<void*>(from), (quintptr(bytes.data() + bytes.size()) - from),
                MADV_HUGEPAGE);
    // A short read, such as when the file shrinks after its size was taken, is reported as a read
    // failure.
    if (f.read(bytes.data(), bytes.size()) != bytes.size())
        throw RecordStoreError(
            QStringLiteral("Невозможно прочитать файл %1: %2").arg(path, f.errorString()));
    ReadRecordStore(bytes, container);
}

} // namespace recordstore
