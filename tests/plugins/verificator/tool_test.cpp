// kalvero-db verify on the engine the tests run on: the window's findings as JSON.
#include "programfolder.h"
#include "register.h"
#include "words.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QString u(const char* s) {
    return QString::fromUtf8(s);
}

struct ToolRun {
    // Stays -1 when the tool does not finish within the wait.
    int exitCode = -1;
    QByteArray out, err;
};

// Runs kalvero-db verify from the build's binary folder and waits up to 60 seconds. On a timeout
// the result keeps exitCode -1 and empty output.
ToolRun verify(const QStringList& args) {
    QProcess tool;
    tool.start(QStringLiteral(KALVERO_BIN_DIR "/kalvero-db"), QStringList{u("verify")} + args);
    ToolRun r;
    if (!tool.waitForFinished(60000))
        return r;
    r.exitCode = tool.exitCode();
    r.out = tool.readAllStandardOutput();
    r.err = tool.readAllStandardError();
    return r;
}

// The findings in a line each: an anomaly as "protocol/conclusion text: findings, fio nomer
// year", a missing number, an order violation as "title: before > after".
QStringList linesOf(const QByteArray& json) {
    QJsonParseError error;
    const QJsonObject o = QJsonDocument::fromJson(json, &error).object();
    // On a parse error this records a failure, and lines are still built from the empty object, so
    // the comparison fails as well.
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    QStringList out;
    for (const QJsonValue& a : o[u("anomalies")].toArray()) {
        const QJsonObject x = a.toObject();
        QStringList findings;
        for (const QJsonValue& f : x[u("findings")].toArray())
            findings << f.toString();
        // The text is cut to 30 characters so the long conclusion stays comparable, and findings
        // are joined by single blanks.
        out << QStringLiteral("%1/%2 %3: %4, %5 %6 %7")
                   .arg(x[u("protocolId")].toInt())
                   .arg(x[u("zakluchenieId")].toInt())
                   .arg(x[u("text")].toString().left(30), findings.join(u' '),
                        x[u("fio")].toString())
                   .arg(x[u("nomer")].toInt())
                   .arg(x[u("year")].toInt());
    }
    // Missing numbers come after all anomalies and order violations come last, so the expected
    // lists keep that order.
    for (const QJsonValue& m : o[u("missing")].toArray())
        out << QString::number(m.toInt());
    for (const QJsonValue& v : o[u("order")].toArray()) {
        const QJsonObject x = v.toObject();
        out << x[u("title")].toString() + QStringLiteral(": ") + x[u("before")].toString() +
                   QStringLiteral(" > ") + x[u("after")].toString();
    }
    return out;
}

struct Register {
    ProgramFolder folder;
    Register() {
        // Fills the folder's database with the whole register and writes the register dictionary
        // beside it.
        writeRegister([this](const QString& s) { folder.sql(s); }, true);
        writeDictionary(dictionary(), registerWords());
    }
    QString dictionary() const { return folder.file(QStringLiteral("words.dic")); }
    // Arguments every run shares. A case can give --year again after them, and the later value
    // wins, as the another-year case expects.
    QStringList common() const {
        return {u("--connection"), folder.connectionString(),
                u("--dictionary"), dictionary(),
                u("--year"),       u("2026")};
    }
};

// Each line holds protocol/conclusion IDs, the text cut to 30 characters, the finding names,
// patient, protocol number and year. An empty conclusion is shown by its placeholder text.
const QString kEmpty = u("2/7 <Пустая запись>: EmptyText, Орлов Иван 2 2026");
const QString kBlanks = u("2/9  Два  слева: DoubleBlank LeadingBlank, Орлов Иван 2 2026");
const QString kQuotes = u("3/13 Два  \"О'Брайен\"\t😀: DoubleBlank, Зайцев Пётр 4 2026");
const QString kLong = u("3/15 Два xxxxxxxxxxxxxxxxxxxxxxxxxx: TooLong, Зайцев Пётр 4 2026");
const QString kDoubt = u("4/19 Рекомендована консультация: DoubtfulText, Зайцев Пётр 7 2026");
const QString kTwo = u("5/21 Гастрит. Язва луковицы: SeveralConclusions, Зайцев Пётр 1 2026");
const QString kOrder1 = u("2026 [1] Орлов Иван: Три. > Семь.");
const QString kOrder6 = u("2025 [3] Орлов Иван: Ноль > Семь");

} // namespace

TEST(VerifyCommand, TheFindingsOfWhatItIsAskedFor) {
    Register r;
    const struct {
        const char* what;
        QStringList args;
        QStringList lines;
    } cases[] = {
        {"every study",
         {u("--study"), u("1"), u("--all-studies")},
         {kEmpty, kBlanks, kQuotes, kLong, kDoubt, kTwo, u("3"), u("5"), u("6"), kOrder1, kOrder6}},
        {"the study's conclusions",
         {u("--study"), u("1")},
         {kEmpty, kBlanks, kQuotes, kLong, kDoubt, u("3"), u("5"), u("6"), kOrder1, kOrder6}},
        {"a patient",
         {u("--study"), u("1"), u("--patient"), u("2")},
         {kQuotes, kLong, kDoubt, u("3"), u("5"), u("6")}},
        {"a protocol",
         {u("--study"), u("1"), u("--protocol"), u("1")},
         {u("3"), u("5"), u("6"), kOrder1}},
        {"another study type", {u("--study"), u("2")}, {kTwo}},
        {"another year",
         {u("--study"), u("1"), u("--year"), u("2025"), u("--protocol"), u("6")},
         {u("1"), u("2"), kOrder6}},
        {"a year without protocols",
         {u("--study"), u("1"), u("--year"), u("2030")},
         {kEmpty, kBlanks, kQuotes, kLong, kDoubt, kOrder1, kOrder6}},
    };
    for (const auto& c : cases) {
        const ToolRun run = verify(r.common() + c.args);
        ASSERT_EQ(run.exitCode, 0) << c.what << ": " << run.err.toStdString();
        EXPECT_EQ(linesOf(run.out), c.lines) << c.what;
    }
    // The program folder instead of a connection string.
    const ToolRun folder = verify({r.folder.path(), u("--dictionary"), r.dictionary(), u("--year"),
                                   u("2026"), u("--study"), u("1"), u("--protocol"), u("1")});
    ASSERT_EQ(folder.exitCode, 0) << folder.err.toStdString();
    EXPECT_EQ(linesOf(folder.out), (QStringList{u("3"), u("5"), u("6"), kOrder1}));
    // The long conclusion is shown cut to 255 characters.
    const QJsonObject all =
        QJsonDocument::fromJson(verify(r.common() + QStringList{u("--study"), u("1")}).out)
            .object();
    // anomalies[3] is protocol 3's conclusion 15, fourth in the study's list after the empty,
    // blank and quoted ones.
    EXPECT_EQ(all[u("anomalies")].toArray()[3].toObject()[u("text")].toString(),
              longConclusion().left(255));
}

TEST(VerifyCommand, BadInputEndsItWithAClearMessage) {
    Register r;
    const QString exchange = r.folder.file(QStringLiteral("exchange.dat"));
    recordstore::WriteRecordStoreFile(exchange, recordstore::MakeProtocolData());
    const QString missing = r.folder.file(QStringLiteral("missing.dic"));
    // Argument errors (no study, a study that is no number, both patient and protocol) exit with
    // 2. A missing or foreign dictionary, or a folder without a database, exits with 1. In every
    // case stdout stays empty and stderr names what went wrong.
    const struct {
        const char* what;
        QStringList args;
        int exitCode;
        const char* message;
    } cases[] = {
        {"no study", {u("--connection"), r.folder.connectionString()}, 2, "--study"},
        {"a study that is no number",
         {u("--connection"), r.folder.connectionString(), u("--study"), u("1 OR 1=1")},
         2,
         "whole number"},
        {"a patient and a protocol",
         {u("--connection"), r.folder.connectionString(), u("--study"), u("1"), u("--patient"),
          u("1"), u("--protocol"), u("1")},
         2,
         "not both"},
        {"no dictionary",
         {u("--connection"), r.folder.connectionString(), u("--study"), u("1"), u("--dictionary"),
          missing},
         1,
         "missing.dic"},
        {"an exchange file for a dictionary",
         {u("--connection"), r.folder.connectionString(), u("--study"), u("1"), u("--dictionary"),
          exchange},
         1,
         "kalvero-db: "},
        {"a folder without a database",
         {r.folder.file(QStringLiteral("nothing")), u("--study"), u("1"), u("--dictionary"),
          r.dictionary()},
         1,
         "kalvero-db: "},
    };
    for (const auto& c : cases) {
        const ToolRun run = verify(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.what;
        EXPECT_TRUE(run.err.contains(c.message)) << c.what << ": " << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty()) << c.what;
    }
}

TEST(VerifyCommand, TheShippedDictionaryBesideTheTool) {
    Register r;
    // Without --dictionary the run must still succeed, judging by the dictionary in the tool's own
    // folder.
    const ToolRun run = verify({u("--connection"), r.folder.connectionString(), u("--study"),
                                u("1"), u("--year"), u("2026")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // Its words weigh none of the register's made-up ones, but it doubts a recommendation.
    EXPECT_TRUE(linesOf(run.out).contains(kDoubt));
}

TEST(VerifyCommand, TheDictionaryFromItsSource) {
    // Compiles a text source into a dictionary with kalvero-db dictionary, then reads the result
    // back as a record store.
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("words.txt"));
    const QString dic = dir.filePath(QStringLiteral("words.dic"));
    // Overwrites the source, runs the dictionary command on it, and returns the exit code together
    // with stderr.
    const auto write = [&](const char* words) {
        writeBytes(source, QByteArray(words));
        QProcess tool;
        tool.start(QStringLiteral(KALVERO_BIN_DIR "/kalvero-db"), {u("dictionary"), source, dic});
        tool.waitForFinished(60000);
        return std::make_pair(tool.exitCode(), QString::fromUtf8(tool.readAllStandardError()));
    };
    // Comments and empty lines are skipped, a word and its weight may be parted by several blanks
    // or a tab, and a negative weight is accepted.
    const auto [done, quiet] = write("# comment\n\nбронхит 2\nхронический бронхит\t7\n"
                                     "%рекоменд%   0\nёлочн -1\n");
    ASSERT_EQ(done, 0) << quiet.toStdString();
    recordstore::TRecordContainer c = recordstore::MakeVerificatorDictionaryData();
    recordstore::ReadRecordStoreFile(dic, c);
    QStringList entries;
    // IDs are numbered from 1 in source order.
    for (int i = 0; i < c.Lists.front().count(); ++i) {
        const recordstore::TDataSetRecord& w = c.Lists.front().at(i);
        entries << QStringLiteral("%1 %2 %3")
                       .arg(w.integer(u"ZakluchenieWordID"))
                       .arg(w.text(u"ZakluchenieWord"))
                       .arg(w.integer(u"ZakluchenieWordWeight"));
    }
    EXPECT_EQ(entries, (QStringList{u("1 бронхит 2"), u("2 хронический бронхит 7"),
                                    u("3 %рекоменд% 0"), u("4 ёлочн -1")}));
    // Each faulty source must exit with 1, give the line number and reason after the common
    // prefix, and leave the earlier dictionary file unchanged byte for byte.
    const struct {
        const char* source;
        const char* message;
    } bad[] = {
        {"бронхит 2\nБронхит 3\n", "строка 2: «Бронхит» написано не строчными буквами"},
        {"бронхит\n", "строка 1: ожидались слово или выражение и его вес"},
        {"бронхит два\n", "строка 1: ожидались слово или выражение и его вес"},
        {"хронический  бронхит 2\n", "строка 1: в «хронический  бронхит» два пробела подряд"},
        {"7 дней 2\n", "строка 1: «7 дней» начинается не с буквы a–z или а–я, ё"},
        // Nothing to judge by: refused, not a dictionary that finds nothing.
        {"", "в нём нет ни одного слова или выражения"},
        {"# только комментарий\n\n", "в нём нет ни одного слова или выражения"},
    };
    for (const auto& b : bad) {
        const QByteArray before = readBytes(dic);
        const auto [code, message] = write(b.source);
        EXPECT_EQ(code, 1) << b.source;
        EXPECT_TRUE(message.contains(
            u("Источник словаря %1 не принят, словарь не записан: %2").arg(source, u(b.message))))
            << message.toStdString();
        EXPECT_EQ(readBytes(dic), before) << b.source;
    }
}
