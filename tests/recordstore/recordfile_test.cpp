/*
 * Exercises the binary exchange format for record containers: writing a container to bytes,
 * reading bytes back into one, the date and ten-byte number conversions, JSON conversion, file
 * writing, and the command-line tool that dumps and writes exchange files. The helpers build
 * expected files by hand. stream() lays out the signature, the class and component names, then
 * every list of MakeProtocolData in order. withHeader() puts the fixed header and the stream's
 * length in front. Tests compare writer output with these bytes, feed hand-made or damaged bytes
 * to the reader, and check that a failed read or write leaves the earlier container or file as it
 * was.
 */
#include "programfolder.h"
#include "protocoldata.h"
#include "qtprint.h"
#include "recordfile.h"
#include "recordjson.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlField>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <optional>

#include <malloc.h>
#include <sys/resource.h>

#include <csignal>

#include <sys/stat.h>

using namespace recordstore;

namespace {

// Spaces only separate byte pairs for reading; they are removed before decoding.
QByteArray hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// One length byte, then the ASCII bytes: the form of every name in the stream. The names used here
// are shorter than 256, so the length fits one byte.
QByteArray shortText(const char* ascii) {
    return QByteArray(1, char(qstrlen(ascii))) + ascii;
}

// The stream of a container whose lists are all empty but `list`, which holds `records`.
QByteArray stream(const char* list, const QByteArray& records) {
    // The signature TPF0, then the class name and the component name as short texts.
    QByteArray s = "TPF0" + shortText("TProtocolData") + shortText("ProtocolData");
    // Lists come in the order MakeProtocolData holds them. The named list wraps its records in 0E
    // and 00, and every other list is written as 0E 00 with nothing inside.
    for (const TRecordList& l : MakeProtocolData().Lists) {
        s += shortText(l.name().toLatin1().constData());
        s += l.name() == QLatin1String(list) ? QByteArray(1, 0x0E) + records + QByteArray(1, 0)
                                             : hex("0E 00");
    }
    // Two zero bytes close the stream, as the writer emits them for an empty container.
    return s + hex("00 00");
}

QByteArray withHeader(const QByteArray& s) {
    // FF 0A 00, the class name in capitals, then 00 30 10: 3 + 13 + 3 = 19 bytes before the
    // four-byte length, so 23 bytes precede the stream.
    QByteArray h = hex("FF 0A 00") + "TPROTOCOLDATA" + hex("00 30 10");
    const qint32 n = qint32(s.size());
    // The length's bytes are copied in memory order; the tests read this field as little-endian.
    h.append(reinterpret_cast<const char*>(&n), 4);
    return h + s;
}

// Bytes the heap hands out, small blocks and mapped ones alike.
size_t heapInUse() {
    // uordblks counts bytes in use in ordinary heap blocks and hblkhd those in blocks mapped on
    // their own, so the sum also covers large allocations.
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

int runTool(const QStringList& args, QByteArray* out = nullptr, QByteArray* err = nullptr) {
    QProcess p;
    // The tool is taken from the build's binary folder, and the wait is capped at 60 seconds.
    p.start(QStringLiteral(KALVERO_BIN_DIR "/kalvero-db"), args);
    p.waitForFinished(60000);
    if (out)
        *out = p.readAllStandardOutput();
    if (err)
        *err = p.readAllStandardError();
    // A crash or kill gives -1, which cannot be mistaken for the exit codes the tests expect.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Files of this process grow no larger than `bytes` while it lives; a write beyond fails
// instead of killing the process.
class FileSizeLimit {
public:
    // Only the soft limit changes; the hard limit stays, so the destructor can raise the soft one
    // back.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_old);
        // With SIGXFSZ ignored, a write past the limit fails with an error the writer can report,
        // instead of the signal ending the test process.
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        // Restores the limit first, then the earlier signal handler.
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_handler);
    }

private:
    rlimit m_old{};
    void (*m_handler)(int);
};

} // namespace

TEST(RecordStore, FieldTables) {
    EXPECT_EQ(ProtocolRecord().fields.size(), 26u);
    EXPECT_STREQ(ProtocolRecord().fields.front().name, "ProtocolID");
    EXPECT_STREQ(ProtocolRecord().fields.back().name, "State");
    EXPECT_EQ(NapravlenieRecord().fields.size(), 20u);
    EXPECT_STREQ(NapravlenieRecord().fields.back().name, "IssledovanieID");
    EXPECT_EQ(IssledovanieTypeRecord().fields[3].kind,
              FieldKind::Integer); // Biopsia here is a switch
    // Lookups by name ignore case. Biopsia is Text in the protocol record, while field 3 of
    // IssledovanieTypeRecord is Integer.
    EXPECT_EQ(ProtocolRecord().fields[size_t(ProtocolRecord().indexOf(u"biopsia"))].kind,
              FieldKind::Text);
    TDataSetRecord r(ZakluchenieRecord());
    // A field never set reads 0; asking Comment for an integer throws RecordStoreError.
    EXPECT_EQ(r.integer(u"zakluchenieid"), 0);
    EXPECT_THROW(r.integer(u"Comment"), RecordStoreError);

    // A database row with a lowercase column name, an extra Comment column and a NULL text column.
    QSqlRecord row;
    QSqlField protocol(QStringLiteral("protocolid"), QMetaType(QMetaType::Int));
    protocol.setValue(7);
    QSqlField comment(QStringLiteral("Comment"), QMetaType(QMetaType::QString));
    comment.setValue(QStringLiteral("x"));
    QSqlField text(QStringLiteral("ZakluchenieText"), QMetaType(QMetaType::QString)); // NULL
    row.append(protocol);
    row.append(comment);
    row.append(text);
    r.setText(u"ZakluchenieText", QStringLiteral("было"));
    r.setInteger(u"ZakluchenieOrder", 3);
    // Columns match fields regardless of case. The NULL column empties ZakluchenieText, and
    // ZakluchenieOrder, absent from the row, keeps the 3 set before.
    r.LoadFromDataSet(row);
    EXPECT_EQ(r.integer(u"ProtocolID"), 7);
    EXPECT_EQ(r.text(u"ZakluchenieText"), QString());
    EXPECT_EQ(r.integer(u"ZakluchenieOrder"), 3);

    TRecordContainer c = MakeProtocolData();
    // add() returns a reference to the new record, and find() later returns that same record's
    // address; no match gives nullptr.
    TDataSetRecord& a = c.list(u"apparatrecordlist")->add();
    a.setInteger(u"ApparatID", 5);
    EXPECT_EQ(c.list(u"ApparatRecordList")->find(u"ApparatID", 5), &a);
    EXPECT_EQ(c.list(u"ApparatRecordList")->find(u"ApparatID", 6), nullptr);

    // Fields set in any order, or again, read back as set.
    TDataSetRecord z(ZakluchenieRecord());
    z.setInteger(u"OrganizatsiaID", 4);
    z.setText(u"ZakluchenieText", QStringLiteral("норма"));
    z.setInteger(u"ZakluchenieID", 9);
    z.setInteger(u"OrganizatsiaID", 5);
    EXPECT_EQ(z.integer(u"ZakluchenieID"), 9);
    EXPECT_EQ(z.text(u"ZakluchenieText"), QStringLiteral("норма"));
    EXPECT_EQ(z.integer(u"OrganizatsiaID"), 5);
    EXPECT_EQ(z.integer(u"ProtocolID"), 0);
    // add(z) puts a copy of z into the list and returns the copy, with the fields z had.
    EXPECT_EQ(c.list(u"ZakluchenieRecordList")->add(z).integer(u"OrganizatsiaID"), 5);
    // A list refuses a record of another class.
    EXPECT_THROW(c.list(u"ApparatRecordList")->add(z), RecordStoreError);
}

TEST(RecordStore, TheFormatByteForByte) {
    TRecordContainer empty = MakeProtocolData();
    // With every list empty, the file is exactly the header plus a stream of 0E 00 pairs.
    const QByteArray emptyFile = WriteRecordStore(empty);
    EXPECT_EQ(emptyFile, withHeader(stream("", QByteArray())));
    EXPECT_EQ(emptyFile.left(19), hex("FF 0A 00 54 50 52 4F 54 4F 43 4F 4C 44 41 54 41 00 30 10"));
    // Bytes 19 to 22 hold the stream's length, which is 23 less than the file's size.
    EXPECT_EQ(qFromLittleEndian<qint32>(emptyFile.constData() + 19), emptyFile.size() - 23);

    struct Case {
        const char* what;
        qint32 id;
        QString name;
        const char* entries; // hex of the record's entries after ApparatID's name
    };
    // These cases show the integer forms. Tag 02 takes one byte (127 is 02 7F). Tag 03 takes two
    // little-endian bytes (128 is 80 00, -129 is 7F FF). Tag 04 takes four (40000 is 40 9C 00 00).
    const Case cases[] = {
        {"zero and an empty text", 0, QString(), "02 00"},
        {"127", 127, QString(), "02 7F"},
        {"128", 128, QString(), "03 80 00"},
        {"-129", -129, QString(), "03 7F FF"},
        {"40000", 40000, QString(), "04 40 9C 00 00"},
    };
    for (const Case& c : cases) {
        TRecordContainer data = MakeProtocolData();
        TDataSetRecord& r = data.list(u"ApparatRecordList")->add();
        r.setInteger(u"ApparatID", c.id);
        // 01 opens the record, the field's name and entry follow, and 00 closes it.
        const QByteArray record = hex("01") + shortText("ApparatID") + hex(c.entries) + hex("00");
        EXPECT_EQ(WriteRecordStore(data), withHeader(stream("ApparatRecordList", record)))
            << c.what;
    }

    // Returns the bytes from just after ApparatName's name to near the end. The checks use
    // startsWith, so only the entry at the front matters.
    auto textEntry = [](const QString& value) {
        TRecordContainer data = MakeProtocolData();
        TDataSetRecord& r = data.list(u"ApparatRecordList")->add();
        r.setInteger(u"ApparatID", 3);
        r.setText(u"ApparatName", value);
        const QByteArray file = WriteRecordStore(data);
        const QByteArray key = shortText("ApparatName");
        const qsizetype at = file.indexOf(key);
        return at < 0 ? QByteArray()
                      : file.mid(at + key.size(), file.size() - at - key.size() - 2 - 11 * 2 - 3);
    };
    // A short text: tag 06, one length byte (5), then the bytes.
    EXPECT_TRUE(
        textEntry(QStringLiteral("A-100")).startsWith(hex("06 05") + "A-100" + hex("00 00")));
    EXPECT_TRUE(textEntry(QString(255, u'x')).startsWith(hex("06 FF") + QByteArray(255, 'x')));
    // At 256 characters the length no longer fits one byte: tag 0C with a four-byte little-endian
    // length, 00 01 00 00 = 256.
    EXPECT_TRUE(
        textEntry(QString(256, u'x')).startsWith(hex("0C 00 01 00 00") + QByteArray(256, 'x')));
    const QString gastroscope = QStringLiteral("Гастроскоп");
    QByteArray utf16;
    // Builds the expected UTF-16 little-endian units, low byte first.
    for (QChar ch : gastroscope)
        utf16 += char(ch.unicode() & 0xFF), utf16 += char(ch.unicode() >> 8);
    // Tag 12 carries a count of UTF-16 units (10) and then the units. Both encodings of these ten
    // letters take 20 bytes, and the file holds UTF-16.
    EXPECT_TRUE(textEntry(gastroscope).startsWith(hex("12 0A 00 00 00") + utf16));
    // Adding " 1" makes UTF-8 22 bytes against 24 in UTF-16. The file holds tag 14 with the byte
    // count 0x16 = 22 and the UTF-8 bytes.
    EXPECT_TRUE(
        textEntry(gastroscope + QStringLiteral(" 1"))
            .startsWith(hex("14 16 00 00 00") + (gastroscope + QStringLiteral(" 1")).toUtf8()));

    // The ten-byte extended form of 38425.
    EXPECT_EQ(ToExtended(38425).toHex(' '), "00 00 00 00 00 00 19 96 0e 40");
}

TEST(RecordStore, DatesAndTimesSurviveExactly) {
    // The cases cover midnight, the last millisecond of a day, a time on 1899-12-30, and a date
    // before that day.
    for (const QDateTime& dt : {QDateTime(QDate(2005, 3, 14), QTime(0, 0)),
                                QDateTime(QDate(2026, 12, 12), QTime(23, 59, 59, 999)),
                                QDateTime(QDate(1899, 12, 30), QTime(10, 20, 30)),
                                QDateTime(QDate(1850, 6, 1), QTime(6, 0))}) {
        const double v = ToDateTimeValue(dt);
        // The ten-byte round trip must return the very same double, compared with == and not
        // within a tolerance.
        EXPECT_EQ(FromExtended(ToExtended(v).constData()), v);
        EXPECT_EQ(FromDateTimeValue(v).date(), dt.date());
        EXPECT_EQ(FromDateTimeValue(v).time(), dt.time());
    }
    // Half past two on the night Moscow's clocks went from two to three: the hour written is
    // the hour read, whatever the zone of the machine.
    const QByteArray zone = qgetenv("TZ");
    qputenv("TZ", "Europe/Moscow");
    tzset();
    // Built in UTC, so the 02:30 does not depend on the machine's zone; read back, it still says
    // 02:30, though that hour never showed on local clocks.
    const QDateTime read = FromDateTimeValue(ToDateTimeValue(
        QDateTime(QDate(1985, 3, 31), QTime(0, 0), Qt::UTC).addSecs(2 * 3600 + 1800)));
    EXPECT_EQ(read.toString(QStringLiteral("yyyy-MM-dd hh:mm")),
              QStringLiteral("1985-03-31 02:30"));
    zone.isNull() ? qunsetenv("TZ") : qputenv("TZ", zone);
    // tzset() makes the C library pick up the restored variable.
    tzset();
    // Plain values, negative and tiny ones included, also round-trip exactly.
    for (double v : {0.5, -1.25, 1e-9, 123456.789012345, -0.0001})
        EXPECT_EQ(FromExtended(ToExtended(v).constData()), v);
    // 2005-03-14 at midnight is 38425.0, the value other tests use as a known date.
    EXPECT_EQ(ToDateTimeValue(QDateTime(QDate(2005, 3, 14), QTime(0, 0))), 38425.0);
}

TEST(RecordStore, ReadBackFieldForField) {
    TRecordContainer out = MakeProtocolData();
    TDataSetRecord& p = out.list(u"ProtocolRecordList")->add();
    p.setInteger(u"ProtocolID", 77);
    // A negative value that needs four bytes, then text with quotes, CR LF, braces, a backslash
    // and a character outside the BMP, and a 300-character text that needs the long length form.
    p.setInteger(u"Nomer", -40000);
    p.setDateTime(u"ProtocolDate", ToDateTimeValue(QDateTime(QDate(2024, 3, 5), QTime(0, 0))));
    p.setText(u"ProtocolText", QStringLiteral("Слизистая \"розовая\"\r\n{x} \\ 😀"));
    p.setText(u"Adres", QString(300, u'a'));
    TDataSetRecord& n = out.list(u"NapravlenieRecordList")->add();
    // A value from 1899-12-30 that carries only a time of day.
    n.setDateTime(u"InTime", ToDateTimeValue(QDateTime(QDate(1899, 12, 30), QTime(10, 20, 30))));
    n.setText(u"ResultText", QStringLiteral("Ёж"));
    // A second record left entirely unset.
    out.list(u"NapravlenieRecordList")->add();

    TRecordContainer in = MakeProtocolData();
    // The read must empty this list, since the file holds none of its records.
    in.list(u"ZakluchenieRecordList")->add(); // an earlier export's leftovers
    ReadRecordStore(WriteRecordStore(out), in);
    EXPECT_EQ(in.Name, QStringLiteral("ProtocolData"));
    // Lists and fields are compared by position, every field of every record.
    for (size_t l = 0; l < out.Lists.size(); ++l) {
        ASSERT_EQ(in.Lists[l].count(), out.Lists[l].count()) << l;
        for (int i = 0; i < out.Lists[l].count(); ++i)
            for (size_t f = 0; f < out.Lists[l].recordClass().fields.size(); ++f)
                EXPECT_EQ(in.Lists[l].at(i).value(int(f)), out.Lists[l].at(i).value(int(f)));
    }
    EXPECT_EQ(in.list(u"ZakluchenieRecordList")->count(), 0);
}

// A record read from a file decodes its fields from the file's bytes until it is changed:
// changing one field keeps the others, and a copy outlives the container and the bytes.
TEST(RecordStore, ARecordReadFromAFileChangesAndOutlivesIt) {
    TRecordContainer out = MakeProtocolData();
    TDataSetRecord& p = out.list(u"ProtocolRecordList")->add();
    p.setInteger(u"ProtocolID", 77);
    p.setText(u"Diagnos", QStringLiteral("Бронхит"));
    p.setInteger(u"Year", 2024);
    std::optional<TDataSetRecord> copy;
    {
        TRecordContainer in = MakeProtocolData();
        ReadRecordStore(WriteRecordStore(out), in);
        TDataSetRecord& read = in.list(u"ProtocolRecordList")->at(0);
        // Changing one field of a record read from bytes keeps the other fields' values.
        read.setInteger(u"ProtocolID", 5);
        EXPECT_EQ(read.integer(u"ProtocolID"), 5);
        EXPECT_EQ(read.text(u"Diagnos"), QStringLiteral("Бронхит"));
        EXPECT_EQ(read.integer(u"Year"), 2024);
        TRecordContainer again = MakeProtocolData();
        ReadRecordStore(WriteRecordStore(out), again);
        // The copy comes from a second read whose container and bytes end with this block; reading
        // the copy afterwards shows it holds its own data.
        copy = again.list(u"ProtocolRecordList")->at(0);
    }
    EXPECT_EQ(copy->text(u"Diagnos"), QStringLiteral("Бронхит"));
    EXPECT_EQ(copy->integer(u"ProtocolID"), 77);
}

TEST(RecordStore, ReadingAcceptsWhatOthersWrite) {
    // A prefix byte with an index, a record index before 01, text as 8-bit Windows-1251,
    // a date as a whole number of days, field and list names in another case.
    QByteArray s = "TPF0" + hex("F2 02 05") + shortText("TProtocolData") + shortText("Imported") +
                   shortText("apparatrecordlist") + hex("0E 02 00 01") + shortText("APPARATNAME") +
                   hex("06 03") + QByteArray("\xC1\xD4\xD1") + hex("00 00") +
                   shortText("ProtocolRecordList") + hex("0E 01") + shortText("ProtocolDate") +
                   hex("04 19 96 00 00") + hex("00 00 00 00");
    TRecordContainer in = MakeProtocolData();
    // The name APPARATNAME and the lowercase list name still find their field and list.
    ReadRecordStore(withHeader(s), in);
    EXPECT_EQ(in.Name, QStringLiteral("Imported"));
    EXPECT_EQ(in.list(u"ApparatRecordList")->at(0).text(u"ApparatName"), QStringLiteral("БФС"));
    // The integer entry 04 19 96 00 00, 0x9619 = 38425, reads as the date value 38425.0.
    EXPECT_EQ(in.list(u"ProtocolRecordList")->at(0).dateTime(u"ProtocolDate"), 38425.0);
}

TEST(RecordStore, MalformedFilesFailCleanly) {
    TRecordContainer data = MakeProtocolData();
    TDataSetRecord& r = data.list(u"ProtocolRecordList")->add();
    r.setText(u"ProtocolText", QStringLiteral("Описание"));
    r.setDateTime(u"ProtocolDate", 38425);
    const QByteArray good = WriteRecordStore(data);
    // Every cut short of the full file, from zero bytes up, must throw RecordStoreError rather
    // than read part of the file.
    for (qsizetype cut = 0; cut < good.size(); ++cut) {
        TRecordContainer in = MakeProtocolData();
        EXPECT_THROW(ReadRecordStore(good.left(cut), in), RecordStoreError) << cut;
    }
    // The header's length of what follows it: bytes 19 to 22 of this header.
    auto length = [&good](quint32 n) {
        QByteArray b = good;
        qToLittleEndian(n, b.data() + 19);
        return b;
    };
    // Confirms the field sits where the lambda writes, before the cases rely on it.
    ASSERT_EQ(qFromLittleEndian<quint32>(good.constData() + 19), quint32(good.size() - 23));
    // Every reason in Russian, naming the list, the record and the field where there is one.
    const struct {
        const char* what;
        QByteArray bytes;
        const char* said;
    } bad[] = {
        {"header", QByteArray(good).replace(0, 1, "\xFE"), "это не файл обмена"},
        {"signature", QByteArray(good).replace("TPF0", "TPF1"), "это не файл обмена"},
        {"list name", QByteArray(good).replace("ApparatRecordList", "ApparatRecordLisX"),
         "неизвестный список ApparatRecordLisX"},
        {"field name", QByteArray(good).replace("ProtocolText", "ProtocolTexX"),
         "список ProtocolRecordList, запись 1, неизвестное поле ProtocolTexX"},
        {"tag",
         QByteArray(good).replace(hex("05 00 00 00 00 00 00 19 96 0E 40"),
                                  hex("07 00 00 00 00 00 00 19 96 0E 40")),
         "список ProtocolRecordList, запись 1, поле ProtocolDate: неизвестный вид значения 7"},
        {"forged length", QByteArray(good).replace(hex("12 08 00 00 00"), hex("12 FF FF FF 7F")),
         "запись 1, поле ProtocolText: файл кончается раньше своих записей"},
        {"no length", length(0), "заголовок файла называет 0 байт записей"},
        {"all length", length(0xFFFFFFFF), "заголовок файла называет 4294967295 байт записей"},
        {"junk after", good + "junk", "файл испорчен или обрезан"},
        {"component name", QByteArray(good).replace("\x0cProtocolData", "\x0cProtocol-Dat"),
         "имя компонента «Protocol-Dat» недопустимо"},
    };
    // A read that does not throw counts as a failure; a RecordStoreError must carry the expected
    // text.
    for (const auto& [what, bytes, said] : bad) {
        TRecordContainer in = MakeProtocolData();
        try {
            ReadRecordStore(bytes, in);
            ADD_FAILURE() << what << ": read";
        } catch (const RecordStoreError& e) {
            // what() is UTF-8, so it is decoded before the search.
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QString::fromUtf8(said)))
                << what << ": " << e.what();
        }
    }
}

// A surrogate without its pair reads as the replacement character; the letters after it stay.
TEST(RecordStore, ALoneSurrogateTakesNoLetterWithIt) {
    const QString lone(QChar::ReplacementCharacter);
    // Each FIO text is three UTF-16 units (tag 12, count 3). The cases are a lone high surrogate
    // before Б and x, a lone low one, a high one at the end, and a proper pair.
    const std::pair<const char*, QString> cases[] = {
        {"00 D8 11 04 78 00", lone + QStringLiteral("Бx")},
        {"00 DC 11 04 78 00", lone + QStringLiteral("Бx")},
        {"11 04 78 00 00 D8", QStringLiteral("Бx") + lone},
        {"3D D8 00 DE 78 00", QStringLiteral("😀x")}, // a pair stays a pair
    };
    for (const auto& [units, read] : cases) {
        const QByteArray record =
            hex("01") + shortText("FIO") + hex("12 03 00 00 00") + hex(units) + hex("00");
        TRecordContainer in = MakeProtocolData();
        ReadRecordStore(withHeader(stream("PatsientRecordList", record)), in);
        EXPECT_EQ(in.list(u"PatsientRecordList")->at(0).text(u"FIO"), read) << units;
    }
}

TEST(RecordStore, AReadReplacesEveryListOrNothing) {
    // Fills three lists while the name stays as MakeProtocolData set it, so the next read has
    // something to replace.
    TRecordContainer c = MakeProtocolData();
    c.list(u"ProtocolRecordList")->add().setInteger(u"ProtocolID", 1);
    c.list(u"ZakluchenieRecordList")->add();
    c.list(u"ApparatRecordList")->add().setInteger(u"ApparatID", 9);

    // A file that names one list only: the others hold nothing afterwards, not an earlier read.
    const QByteArray apparat = hex("01") + shortText("ApparatID") + hex("02 05 00");
    // Only the Apparat list is named; 00 00 00 ends the list and the stream.
    QByteArray s = "TPF0" + shortText("TProtocolData") + shortText("Other") +
                   shortText("ApparatRecordList") + hex("0E") + apparat + hex("00 00 00");
    ReadRecordStore(withHeader(s), c);
    EXPECT_EQ(c.Name, QStringLiteral("Other"));
    for (const TRecordList& l : c.Lists)
        EXPECT_EQ(l.count(), l.name() == u"ApparatRecordList" ? 1 : 0) << l.name().toStdString();
    EXPECT_EQ(c.list(u"ApparatRecordList")->at(0).integer(u"ApparatID"), 5);

    // A file that fails halfway changes nothing: not the name, not the lists read before.
    const QByteArray broken =
        withHeader(stream("ApparatRecordList", apparat + apparat))
            .replace(shortText("ProtocolRecordList"), shortText("ProtocolRecordLisX"));
    // before holds what c held after reading s, so whole files can be compared rather than list by
    // list.
    TRecordContainer before = MakeProtocolData();
    ReadRecordStore(withHeader(s), before);
    EXPECT_THROW(ReadRecordStore(broken, c), RecordStoreError);
    EXPECT_EQ(c.Name, QStringLiteral("Other"));
    EXPECT_EQ(WriteRecordStore(c), WriteRecordStore(before));
}

TEST(RecordStore, AFailedWriteKeepsThePreviousFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("words.dic"));
    TRecordContainer small = MakeVerificatorDictionaryData();
    small.list(u"ZakluchenieWordRecordList")
        ->add()
        .setText(u"ZakluchenieWord", QStringLiteral("бронхит"));
    // The small file sets the size the limit is based on.
    WriteRecordStoreFile(path, small);
    const QByteArray previous = readBytes(path);

    TRecordContainer large = MakeVerificatorDictionaryData();
    // 1000 records make a file well over twice the small one, so the limited write runs out of
    // room.
    for (int i = 0; i < 1000; ++i)
        large.list(u"ZakluchenieWordRecordList")->add().setInteger(u"ZakluchenieWordID", i);
    {
        // The disk fills up halfway through the new file.
        FileSizeLimit limit(rlim_t(previous.size() * 2));
        // The writer must report the short write as RecordStoreError.
        EXPECT_THROW(WriteRecordStoreFile(path, large), RecordStoreError);
    }
    // The old file is untouched, and no other file, hidden ones included, is left in the folder.
    EXPECT_EQ(readBytes(path), previous);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("words.dic")});

    // Without the limit the same write succeeds, and the file equals the in-memory bytes.
    WriteRecordStoreFile(path, large);
    EXPECT_EQ(readBytes(path), WriteRecordStore(large));
}

// A record costs memory in proportion to what the file says of it: a forged file of many
// records that set little or nothing cannot make the reader take gigabytes.
TEST(RecordStore, MemoryStaysASmallMultipleOfTheFile) {
    const struct {
        const char* what;
        QByteArray record;
    } cases[] = {
        {"empty records of the widest class", hex("01 00")},
        {"records of one short field", hex("01") + shortText("Year") + hex("02 07 00")},
        {"records of one empty text", hex("01") + shortText("Smiv") + hex("06 00 00")},
    };
    for (const auto& c : cases) {
        // Each case holds 100000 records of a few bytes. For the two-byte empty records, 32 times
        // the file's size allows about 64 bytes a record.
        const int records = 100000;
        const QByteArray file =
            withHeader(stream("ProtocolRecordList", c.record.repeated(records)));
        TRecordContainer in = MakeProtocolData();
        // in is created before the first measure, so only the read's allocations count.
        const size_t before = heapInUse();
        ReadRecordStore(file, in);
        // The container is still alive here, so everything it holds is counted.
        const size_t used = heapInUse() - before;
        ASSERT_EQ(in.list(u"ProtocolRecordList")->count(), records) << c.what;
        EXPECT_LE(used, size_t(file.size()) * 32)
            << c.what << ": " << used / records << " bytes a record";
    }
}

TEST(RecordStore, JsonBothWays) {
    TRecordContainer out = MakeProtocolData();
    TDataSetRecord& p = out.list(u"ProtocolRecordList")->add();
    p.setInteger(u"ProtocolID", 5);
    p.setText(u"ProtocolText", QStringLiteral("\"Кавычки\" и \\ 😀"));
    // A fractional date value, which must survive JSON unchanged.
    p.setDateTime(u"ProtocolDate", 38425.5);
    const QByteArray json = ContainerToJson(out);
    // Unset fields are written too: PatsientID comes out as 0 right after ProtocolID.
    EXPECT_TRUE(
        json.contains("\"ProtocolRecordList\": [\n      {\"ProtocolID\": 5, \"PatsientID\": 0"));
    const TRecordContainer back = ContainerFromJson(json);
    // The round trip is checked through the binary writer, so any field lost or changed alters the
    // bytes.
    EXPECT_EQ(WriteRecordStore(back), WriteRecordStore(out));

    // Rejected inputs: a top-level array, another class, an unknown list, a string or a fraction
    // for an integer, and an unknown field.
    const char* bad[] = {
        "[]",
        "{\"class\": \"TOther\"}",
        "{\"class\": \"TProtocolData\", \"lists\": {\"NoList\": []}}",
        "{\"class\": \"TProtocolData\", \"lists\": {\"ApparatRecordList\": [{\"ApparatID\": "
        "\"x\"}]}}",
        "{\"class\": \"TProtocolData\", \"lists\": {\"ApparatRecordList\": [{\"ApparatID\": "
        "1.5}]}}",
        "{\"class\": \"TProtocolData\", \"lists\": {\"ApparatRecordList\": [{\"Other\": 1}]}}",
    };
    for (const char* b : bad)
        EXPECT_THROW(ContainerFromJson(QByteArray(b)), RecordStoreError) << b;
}

TEST(RecordStore, TheToolDumpsAndWrites) {
    const QString dir = QDir::tempPath();
    writeBytes(
        dir + QStringLiteral("/in.json"),
        "{\"class\": \"TVerificatorDictionaryData\", \"lists\": {\"ZakluchenieWordRecordList\": "
        "[{\"ZakluchenieWordID\": 1, \"ZakluchenieWord\": \"бронхит\", \"ZakluchenieWordWeight\": "
        "10}]}}");
    // write turns the JSON into an exchange file and exits 0.
    EXPECT_EQ(runTool({QStringLiteral("exchange"), QStringLiteral("write"),
                       dir + QStringLiteral("/in.json"), dir + QStringLiteral("/words.dic")}),
              0);
    QByteArray dump;
    EXPECT_EQ(runTool({QStringLiteral("exchange"), QStringLiteral("dump"),
                       dir + QStringLiteral("/words.dic")},
                      &dump),
              0);
    EXPECT_TRUE(dump.contains("\"ZakluchenieWord\": \"бронхит\""));
    // The file starts with the header bytes FF 0A 00 and the class name in capitals.
    EXPECT_TRUE(readBytes(dir + QStringLiteral("/words.dic"))
                    .startsWith("\xFF\x0A\x00TVERIFICATORDICTIONARYDATA"));
    // Keeps only the first 40 bytes; dumping them exits 1.
    writeBytes(dir + QStringLiteral("/broken.kex"),
               readBytes(dir + QStringLiteral("/words.dic")).left(40));
    EXPECT_EQ(runTool({QStringLiteral("exchange"), QStringLiteral("dump"),
                       dir + QStringLiteral("/broken.kex")}),
              1);
    // A missing file argument exits 2, a code kept apart from the bad-file code 1.
    EXPECT_EQ(runTool({QStringLiteral("exchange"), QStringLiteral("dump")}), 2);
    // A component name the reader would refuse is not written.
    writeBytes(dir + QStringLiteral("/named.json"),
               "{\"class\": \"TProtocolData\", \"name\": \"Два слова\", \"lists\": {}}");
    QByteArray said;
    // A name with a blank is refused before writing: the tool exits 1, gives the reason on
    // standard error and creates no output file.
    EXPECT_EQ(runTool({QStringLiteral("exchange"), QStringLiteral("write"),
                       dir + QStringLiteral("/named.json"), dir + QStringLiteral("/named.kex")},
                      nullptr, &said),
              1);
    EXPECT_TRUE(said.contains("named.kex не записан: имя компонента «Два слова» недопустимо"))
        << said.toStdString();
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/named.kex")));
}

// An exchange file is its owner's alone, written new or over an old one that all could read;
// in a folder a group shares (set-group-ID), the group's too.
TEST(RecordStore, AFileIsItsOwnersAlone) {
    QTemporaryDir dir;
    TRecordContainer data = MakeProtocolData();
    const QString file = dir.filePath(QStringLiteral("out.kex"));
    // A newly written file has mode 0600.
    WriteRecordStoreFile(file, data);
    EXPECT_EQ(fileMode(file), 0600);
    // Read rights widened on the old file do not carry over: after the rewrite the mode is 0600
    // again.
    QFile::setPermissions(file, QFile::permissions(file) | QFile::ReadOther | QFile::ReadGroup);
    WriteRecordStoreFile(file, data);
    EXPECT_EQ(fileMode(file), 0600);
    // With the set-group-ID bit on the folder, the file becomes group-readable and group-writable,
    // 0660.
    ASSERT_EQ(chmod(QFile::encodeName(dir.path()).constData(), 02770), 0);
    WriteRecordStoreFile(file, data);
    EXPECT_EQ(fileMode(file), 0660);
}

// Every value the format carries comes out of a dump as JSON and goes back in unchanged.
TEST(RecordStore, TheToolCarriesEveryValueTheFormatHolds) {
    QTemporaryDir dir;
    const QString json = dir.filePath(QStringLiteral("in.json"));
    const QString file = dir.filePath(QStringLiteral("out.kex"));
    const QString again = dir.filePath(QStringLiteral("again.kex"));
    const QByteArray year = shortText("Year");
    const QByteArray date = shortText("ProtocolDate");
    // Each case gives a file's record, what the dump must show, and, where writing back changes
    // the record, the record expected instead.
    const struct {
        const char* what;
        QByteArray record;    // the file's record
        const char* dumped;   // how the dump shows the field
        QByteArray rewritten; // the record written back from the dump
    } cases[] = {
        {"the least integer", hex("01") + year + hex("04 00 00 00 80 00"), "\"Year\": -2147483648",
         QByteArray()},
        {"the greatest integer", hex("01") + year + hex("04 FF FF FF 7F 00"),
         "\"Year\": 2147483647", QByteArray()},
        {"a date beyond any number", hex("01") + date + hex("05 00 00 00 00 00 00 00 80 FE 7F 00"),
         "\"ProtocolDate\": null", hex("01 00")},
        {"a negative date beyond any number",
         hex("01") + date + hex("05 00 00 00 00 00 00 00 80 FE FF 00"), "\"ProtocolDate\": null",
         hex("01 00")},
        {"a date", hex("01") + date + hex("05 00 00 00 00 00 00 19 96 0E 40 00"),
         "\"ProtocolDate\": 38425", QByteArray()},
    };
    for (const auto& c : cases) {
        writeBytes(file, withHeader(stream("ProtocolRecordList", c.record)));
        QByteArray dump;
        ASSERT_EQ(runTool({QStringLiteral("exchange"), QStringLiteral("dump"), file}, &dump), 0)
            << c.what;
        QJsonParseError error;
        // The dump must parse as a JSON object, null values included.
        EXPECT_TRUE(QJsonDocument::fromJson(dump, &error).isObject())
            << c.what << ": " << error.errorString().toStdString();
        EXPECT_TRUE(dump.contains(c.dumped)) << c.what << ":\n" << dump.toStdString();
        writeBytes(json, dump);
        ASSERT_EQ(runTool({QStringLiteral("exchange"), QStringLiteral("write"), json, again}), 0)
            << c.what;
        // The expected file goes through the reader and then the writer, so it is the writer's
        // form of the record rather than the raw case bytes.
        TRecordContainer expected = MakeProtocolData();
        ReadRecordStore(withHeader(stream("ProtocolRecordList",
                                          c.rewritten.isEmpty() ? c.record : c.rewritten)),
                        expected);
        EXPECT_EQ(readBytes(again), WriteRecordStore(expected)) << c.what;
    }
}
