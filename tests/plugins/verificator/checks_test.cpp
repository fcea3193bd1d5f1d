/*
 * Table-driven tests of the verification checks. CheckConclusion runs each text against a Judge
 * built from the register's dictionary, and the test compares the text it stores and the captions
 * of its findings. OrderCheck is fed one protocol's conclusions one at a time, and the test
 * collects the pairs it reports. MissingNumbers is tested on gaps, disorder, duplicates and
 * non-positive numbers. ScopeFromHost is tested on the host's three texts, and a scope is accepted
 * only when the organisation, study and protocol parts read as numbers.
 */
#include "verification.h"
#include "words.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace verificator;

namespace {

// Test literals are UTF-8 source text, so decoding them with fromUtf8 keeps the Cyrillic letters
// and the emoji whole in the QString.
QString u(const char* s) {
    return QString::fromUtf8(s);
}

// Writes the register's word list to a dictionary file in a fresh temporary directory and loads
// it, so every test judges by the same weights. The file is removed along with the directory when
// the fixture goes away.
struct Words {
    QTemporaryDir dir;
    TVerificatorDictionaryData data;
    Words() {
        const QString path = dir.path() + QStringLiteral("/w.dic");
        writeDictionary(path, registerWords());
        data.LoadFromFile(path);
    }
};

// Maps each finding to its display caption in the order findings() yields them, so a case can list
// the captions it expects as plain text.
QStringList findingCaptions(const TZakluchenieRecord& r) {
    QStringList out;
    for (const Finding f : r.findings())
        out << FindingCaption(f);
    return out;
}

} // namespace

TEST(VerificatorChecks, Conclusions) {
    Words w;
    Judge judge(w.data);
    // 255 is the stored length limit: a text of exactly 255 characters passes untouched, and the
    // case below with one more character is cut back to 255 and flagged.
    const QString long255 = QString(255, u'а');
    // The word and its blank are 8 characters, and 9992 more make 10000; only the first 255 of
    // them are stored.
    const QString long10000 = u("Бронхит ") + QString(9992, u'x');
    // Each case pairs an input with what ends up in ZakluchenieText and the captions expected, in
    // order. A text of blanks only is replaced by the placeholder and flagged as empty. A period
    // followed by more text counts as several conclusions even after initials or with no blank
    // after it, while "1 ст." and the lower-case word after the period in the ёлочный case raise
    // nothing.
    const struct {
        QString text;
        QString stored;
        QStringList findings;
    } cases[] = {
        {u("   "), u("<Пустая запись>"), {u("Пустая строка")}},
        {u(" \t\r\n"), u("<Пустая запись>"), {u("Пустая строка")}},
        {long255, long255, {}},
        {long255 + u'б', long255, {u("Слишком длинная строка")}},
        {long10000, long10000.left(255), {u("Слишком длинная строка")}},
        {u("Гастрит. Язва луковицы"), u("Гастрит. Язва луковицы"), {u("Несколько заключений")}},
        {u("Стеноз по Петрову А.В. справа"),
         u("Стеноз по Петрову А.В. справа"),
         {u("Несколько заключений")}},
        {u("Эндобронхит.Stenosis"), u("Эндобронхит.Stenosis"), {u("Несколько заключений")}},
        {u("Эндобронхит 1 ст."), u("Эндобронхит 1 ст."), {}},
        {u("Эндобронхит.  Стеноз"), u("Эндобронхит.  Стеноз"), {u("Более одного пробела")}},
        {u("Бронхит. ёлочный"), u("Бронхит. ёлочный"), {}},
        {u(" Бронхит  слева"),
         u(" Бронхит  слева"),
         {u("Более одного пробела"), u("Пробел стоит первым")}},
        {u("Рекомендована консультация"),
         u("Рекомендована консультация"),
         {u("Возможно, данный текст не является заключением")}},
        {u("Бронхит 'хронический' \"О'Брайена\""), u("Бронхит 'хронический' \"О'Брайена\""), {}},
        {u("Бронхит 😀 слева ★"), u("Бронхит 😀 слева ★"), {}},
    };
    // A fresh record for each case keeps findings from one text out of the next. The first 40
    // characters of the text label a failure.
    for (const auto& c : cases) {
        TZakluchenieRecord r;
        CheckConclusion(c.text, judge, r);
        EXPECT_EQ(r.ZakluchenieText, c.stored) << c.text.left(40).toStdString();
        EXPECT_EQ(findingCaptions(r), c.findings) << c.text.left(40).toStdString();
    }
    // A character beyond 16 bits counts once and is never cut in half.
    const QString wide = QString(254, u'а') + u("😀") + u'б';
    // 254 letters, plus the emoji (two UTF-16 units), plus one letter make 256 characters. Cut255
    // keeps 255 of them, so the emoji stays whole and only the final letter is dropped.
    EXPECT_EQ(Cut255(wide), QString(254, u'а') + u("😀"));
}

TEST(VerificatorChecks, Order) {
    Words w;
    // Conclusions are given as a protocol ID and a text, in the order they are added, and
    // violations as the earlier text and the later one. A heavier conclusion after a lighter one
    // of the same protocol is reported, and an equal weight is not, with or without a period. The
    // weightless Ноль is not compared against, yet it is named as the before text when a heavier
    // conclusion follows it. A conclusion of another protocol starts the comparison afresh.
    const struct {
        const char* what;
        std::vector<std::pair<int, const char*>> conclusions; // protocol, text
        std::vector<std::pair<const char*, const char*>> violations;
    } cases[] = {
        {"5, 3, 7", {{1, "Пять"}, {1, "Три"}, {1, "Семь"}}, {{"Три", "Семь"}}},
        {"5, 0, 7", {{1, "Пять"}, {1, "Ноль"}, {1, "Семь"}}, {{"Ноль", "Семь"}}},
        {"5, 5", {{1, "Пять"}, {1, "Пять."}}, {}},
        {"0, 3, 5", {{1, "Ноль"}, {1, "Три"}, {1, "Пять"}}, {{"Три", "Пять"}}},
        {"two protocols", {{1, "Пять"}, {1, "Два"}, {2, "Девять"}}, {}},
        {"3, 5, 7", {{1, "Три"}, {1, "Пять"}, {1, "Семь"}}, {{"Три", "Пять"}, {"Пять", "Семь"}}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases) {
        // A new Judge and OrderCheck for each case, so the last conclusion of one case is never
        // compared with the first conclusion of the next.
        Judge judge(w.data);
        OrderCheck order(judge);
        std::vector<std::pair<QString, QString>> found;
        // One v is reused for every add and is read only when add returns true.
        OrderViolation v;
        for (const auto& [protocol, text] : c.conclusions) {
            TZakluchenieRecord r;
            r.ProtocolID = protocol;
            r.ZakluchenieText = u(text);
            if (order.add(r, v))
                found.emplace_back(v.before, v.conclusion.ZakluchenieText);
        }
        std::vector<std::pair<QString, QString>> expected;
        for (const auto& [before, after] : c.violations)
            expected.emplace_back(u(before), u(after));
        EXPECT_EQ(found, expected) << c.what;
    }
    OrderViolation v;
    v.conclusion.Year = 2026;
    v.conclusion.Nomer = 12;
    v.conclusion.FIO = u("Орлов Иван Петрович");
    // title() joins the year, the protocol number in brackets and the name, with single blanks
    // between them.
    EXPECT_EQ(v.title(), u("2026 [12] Орлов Иван Петрович"));
}

TEST(VerificatorChecks, MissingNumbers) {
    // Expected gaps run from 1 up to the largest number, in ascending order whatever the input
    // order. Zero and negative numbers add nothing, and an empty list has no gaps.
    const struct {
        std::vector<int> numbers, missing;
    } cases[] = {
        {{1, 2, 4, 7}, {3, 5, 6}},
        {{7, 1, 4, 2}, {3, 5, 6}},
        {{}, {}},
        {{1, 2, 3}, {}},
        {{1, 2, 2, 5}, {3, 4}}, // a number written twice hides no
                                // missing one
        {{0, -4, 3}, {1, 2}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MissingNumbers(c.numbers), c.missing);
    // A mistyped number lists a bounded gap, not two billion numbers.
    const std::vector<int> typo = MissingNumbers({1, 2000000000});
    // The list stops at kMaxMissingNumbers entries and starts from the first gap, 2.
    ASSERT_EQ(typo.size(), kMaxMissingNumbers);
    EXPECT_EQ(typo.front(), 2);
}

TEST(VerificatorChecks, TheHostsTextsAreNumbersOrNothingIsChecked) {
    // plain and study are patient-list texts over the whole register and over one study's
    // patients; selected wraps either one in an outer select of a single PatsientID.
    const QString plain = u(" SELECT PatsientID, FIO, Pol, Karta, PatsientGroupID FROM Patsient "
                            "WHERE OrganizatsiaID=1 ORDER BY UCase(FIO)");
    const QString study =
        u(" SELECT Patsient.PatsientID, Patsient.FIO FROM Patsient, Protocol WHERE "
          "Patsient.OrganizatsiaID=1 AND Protocol.OrganizatsiaID=1 AND "
          "Protocol.PatsientID=Patsient.PatsientID AND Protocol.IssledovanieID=3 GROUP BY "
          "Patsient.PatsientID ORDER BY UCase(Patsient.FIO)");
    const auto selected = [](const QString& list, const char* id) {
        return u("SELECT * FROM (") + list + u(" ) P WHERE P.PatsientID=") + u(id);
    };
    // studyText, protocol and filter are the three host texts, and valid says whether any scope
    // comes back. The remaining fields are what the scope must hold: the organisation and the
    // filter's study come from the filter, the patient from the outer P.PatsientID, and the
    // protocol from the protocol text. An empty study text refuses the scope, and so does a
    // protocol number beyond the range of int.
    const struct {
        const char* what;
        QString studyText, protocol, filter;
        bool valid;
        int organisation = 0;
        std::optional<int> filterStudy = {}, patient = {}, protocolID = {};
    } cases[] = {
        {"the whole register", u("1"), u(""), plain, true, 1},
        {"a patient", u("1"), u(""), selected(plain, "17"), true, 1, {}, 17},
        {"a protocol", u("2"), u("40"), selected(plain, "17"), true, 1, {}, 17, 40},
        {"the study's list", u("3"), u(""), study, true, 1, 3},
        {"a patient of the study's list", u("3"), u(""), selected(study, "8"), true, 1, 3, 8},
        {"no organisation", u("1"), u(""), u("SELECT * FROM Patsient"), false},
        {"an organisation that is no number", u("1"), u(""),
         u("WHERE OrganizatsiaID=1;DELETE FROM Protocol"), false},
        {"a study that is no number", u("1"), u(""),
         u("WHERE OrganizatsiaID=1 AND IssledovanieID=1) OR (1=1 "), false},
        {"a patient that is no number",
         u("1"),
         u(""),
         selected(plain, "17 OR 1=1"),
         true,
         1,
         {},
         17},
        {"a patient that is no number at all", u("1"), u(""), selected(plain, "x17"), false},
        {"a protocol that is no number", u("1"), u("40 OR 1=1"), plain, false},
        {"a study type that is no number", u(""), u(""), plain, false},
        {"a number too large", u("1"), u("99999999999"), plain, false},
    };
    for (const auto& c : cases) {
        // The year argument is passed into the scope unchanged, as the year check below expects.
        const auto s = ScopeFromHost(c.studyText, c.protocol, c.filter, 2026);
        ASSERT_EQ(s.has_value(), c.valid) << c.what;
        if (!s)
            continue;
        EXPECT_EQ(s->organisation, c.organisation) << c.what;
        EXPECT_EQ(s->filterStudy, c.filterStudy) << c.what;
        EXPECT_EQ(s->patient, c.patient) << c.what;
        EXPECT_EQ(s->protocol, c.protocolID) << c.what;
        EXPECT_EQ(s->year, 2026);
    }
}
