/*
 * Tests of the verification dictionary. Entries are written to a temporary file, read back through
 * LoadFromFile, looked up as single words, phrases or patterns, and scored as whole conclusion
 * texts. Further tests fix the order the loader's sort leaves equal entries and different first
 * letters in. Others show that a file that fails to load leaves the earlier entries in place, that
 * a changed file is read again, and that the shipped dictionary weighs typical conclusions within
 * set bounds.
 */
#include "dictionary.h"
#include "programfolder.h"
#include "words.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace verificator;

namespace {

// A dictionary read back from a file written with the entries given.
struct Dictionary {
    QTemporaryDir dir;
    TVerificatorDictionaryData data;
    // Writes the entries to one fixed file name in the fixture's own temporary directory and loads
    // it. The path never changes, so a test can rewrite the file or read its bytes.
    explicit Dictionary(const std::vector<Word>& words) {
        writeDictionary(path(), words);
        data.LoadFromFile(path());
    }
    QString path() const { return dir.path() + QStringLiteral("/VerificatorWords2.dic"); }
    // Renders a lookup result as word/weight, or as "none" for a null record, so each expectation
    // is a single string.
    QString found(const TZakluchenieWordRecord* r) const {
        return r ? r->ZakluchenieWord + u'/' + QString::number(r->ZakluchenieWordWeight)
                 : QStringLiteral("none");
    }
};

QString u(const char* s) {
    return QString::fromUtf8(s);
}

} // namespace

TEST(VerificatorDictionary, TextHelpers) {
    // Only Cyrillic capitals other than Ё are lowered; Latin letters, digits and punctuation stay
    // as they are.
    EXPECT_EQ(LowerCyrillic(u("ГАСТРИТ Ёж ABC 12,")), u("гастрит Ёж ABC 12,"));
    // SplitWords splits on spaces only: a tab inside a word stays part of it, a piece that is only
    // a tab is dropped, and leading, trailing or repeated blanks yield no empty words.
    const struct {
        const char* text;
        QStringList words;
    } cases[] = {
        {"  Хронический  бронхит,  обострение ",
         {u("Хронический"), u("бронхит,"), u("обострение")}},
        {"а\tб \t в", {u("а\tб"), u("в")}},
        {"один", {u("один")}},
        {"   ", {}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitWords(u(c.text)), c.words) << c.text;
    EXPECT_EQ(KindOf(u("бронхит")), WordKind::SingleWord);
    EXPECT_EQ(KindOf(u("хронический бронхит")), WordKind::Phrase);
    // A percent sign makes the entry a pattern even when it also holds a blank.
    EXPECT_EQ(KindOf(u("%рак %")), WordKind::Pattern);
}

TEST(VerificatorDictionary, Lookups) {
    // Entries are stems, and FindWord returns the one that is a prefix of the word after its
    // Cyrillic capitals are lowered.
    Dictionary d({{"гастрит", 2},
                  {"гастритическ", 5},
                  {"gastrit", 4},
                  {"ёлочн", 3},
                  {"язв", 6},
                  {"хронический бронхит", 7},
                  {"бронхит", 2},
                  {"обострени", 9},
                  {"%рак", 0},
                  {"%", 0}});
    const struct {
        const char* word;
        const char* word_found;
    } words[] = {
        {"гастритическая", "гастритическ/5"}, // the longer entry is tried first
        {"гастрита", "гастрит/2"},
        {"Гастрит,", "гастрит/2"},
        {"ГАСТРИТ", "гастрит/2"},
        {"gastritis", "gastrit/4"},
        {"Gastritis", "none"}, // a Latin capital is not lowered
        {"ёлочный", "ёлочн/3"},
        {"Ёлочный", "none"}, // nor is Ё
        {"язва", "язв/6"},
        {"гаст", "none"},
        {",гастрит", "none"},
        {"", "none"},
    };
    for (const auto& w : words)
        EXPECT_EQ(d.found(d.data.FindWord(u(w.word))), u(w.word_found)) << w.word;

    const struct {
        const char* word;
        bool matched;
    } patterns[] = {{"мрака", true}, {"Раковый", true}, {"рак", true}, {"ра", false}, {"", false}};
    for (const auto& p : patterns)
        EXPECT_EQ(d.data.FindPattern(u(p.word)) != nullptr, p.matched) << p.word;

    // Without a phrase, the weight is the largest weight among the words. A phrase match sets the
    // weight even when a later word weighs more: the phrase's 7 wins over обострения's 9. A
    // pattern match adds no weight but makes the text not plain, and blank or empty texts weigh 0.
    const struct {
        const char* text;
        int weight;
        bool plain;
    } texts[] = {
        {"Хронический бронхит в стадии обострения", 7, true}, // the phrase wins
        {"Хронический  бронхит", 7, true},                    // two blanks read as one
        {"   Хронический бронхит", 2, true}, // a leading blank: no phrase, the words
        {"Гастрит, язва, обострение", 9, true},
        {"Гастрит и язва", 6, true},
        {"Гастрит гастритическая рубец", 5, true},
        {"Подозрение на рак", 0, false},
        {"Норма", 0, true},
        {"   ", 0, true},
        {"", 0, true},
    };
    for (const auto& t : texts) {
        EXPECT_EQ(d.data.ConclusionWeight(u(t.text)), t.weight) << t.text;
        EXPECT_EQ(d.data.IsPlainConclusion(u(t.text)), t.plain) << t.text;
    }
}

TEST(VerificatorDictionary, EqualEntriesAreFoundInTheOrderTheExchangeSortLeaves) {
    // A stable sort would keep the first "бронх" ahead; the exchange sort moves it behind the
    // second when it swaps "аа" to the front.
    Dictionary d({{"бронх", 3},
                  {"бронх", 6},
                  {"аа", 1},
                  {"хронический бронхит", 2},
                  {"хронический бронхит", 8},
                  {"атрофия слизистой", 1}});
    // Of the two бронх entries, FindWord returns the one of weight 6, which the sort left first.
    EXPECT_EQ(d.found(d.data.FindWord(u("бронхи"))), u("бронх/6"));
    EXPECT_EQ(d.data.ConclusionWeight(u("Хронический бронхит курильщика")), 8);
    // SingleOrder lists entry indices in sorted order: аа (index 2) first, then the second бронх
    // (1) ahead of the first (0).
    EXPECT_EQ(d.data.SingleOrder(), (std::vector<int>{2, 1, 0}));
    // The phrases sit at indices 3 to 5: атрофия слизистой (5) comes first, then the later
    // хронический бронхит (4) ahead of the earlier one (3).
    EXPECT_EQ(d.data.PhraseOrder(), (std::vector<int>{5, 4, 3}));

    // First characters by their Windows-1251 codes: Latin, then ё (184), then а–я; longer
    // entries first among equal first characters.
    Dictionary order(
        {{"яма", 1}, {"ёж", 1}, {"zebra", 1}, {"аб", 1}, {"абвг", 1}, {"ёжик", 1}, {"7дней", 1}});
    // 7дней (6) and zebra (2) come before ё. ёжик (5) comes before ёж (1) because it is longer,
    // абвг (4) before аб (3), and яма (0) last.
    EXPECT_EQ(order.data.SingleOrder(), (std::vector<int>{6, 2, 5, 1, 4, 3, 0}));
    // ёжики reaches the longer ёжик before ёж could match.
    EXPECT_EQ(order.found(order.data.FindWord(u("ёжики"))), u("ёжик/1"));
    EXPECT_EQ(order.found(order.data.FindWord(u("яма"))), u("яма/1"));
    EXPECT_EQ(order.found(order.data.FindWord(u("7дней"))), u("none")); // not a letter
}

TEST(VerificatorDictionary, AnEmptyDictionaryFindsNothing) {
    Dictionary d({});
    // With no entries every text weighs 0 and is plain, even a recommendation the shipped
    // dictionary doubts.
    EXPECT_EQ(d.data.ConclusionWeight(u("Рак лёгкого")), 0);
    EXPECT_TRUE(d.data.IsPlainConclusion(u("Рекомендована консультация")));
    EXPECT_EQ(d.data.Name, u("VerificatorDictionaryData"));
}

TEST(VerificatorDictionary, AFileThatIsNoDictionaryFailsTheLoadAndChangesNothing) {
    Dictionary d({{"бронхит", 2}});
    // good holds the bytes of a valid one-entry dictionary; forged is a valid record store of
    // another kind.
    const QByteArray good = readBytes(d.path());
    QTemporaryDir dir;
    const QString bad = dir.path() + QStringLiteral("/bad.dic");
    recordstore::WriteRecordStoreFile(bad, recordstore::MakeProtocolData());
    const QByteArray forged = readBytes(bad);
    // The file is cut short, cut off after 40 bytes, a different record store, a bare name, or
    // empty. Each load must throw RecordStoreError with a message that starts with the file's
    // path.
    const struct {
        const char* what;
        QByteArray bytes;
    } files[] = {
        {"truncated", good.left(good.size() - 7)},
        {"cut after the header", good.left(40)},
        {"an exchange file", forged},
        {"not a record store", QByteArray("VerificatorWords2")},
        {"empty", QByteArray()},
    };
    for (const auto& f : files) {
        writeBytes(bad, f.bytes);
        try {
            d.data.LoadFromFile(bad);
            ADD_FAILURE() << f.what;
        } catch (const recordstore::RecordStoreError& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(
                u("Словарь проверки %1 не прочитан: ").arg(bad)))
                << e.what();
        }
        // Бронхит keeps the weight 2 from the earlier good load after every failed load, so a
        // failed load replaces nothing.
        EXPECT_EQ(d.data.ConclusionWeight(u("Бронхит")), 2) << f.what;
    }
    // A missing file throws as well, whether it is read outright or only when it has changed.
    EXPECT_ANY_THROW(d.data.LoadFromFile(dir.path() + QStringLiteral("/missing.dic")));
    EXPECT_ANY_THROW(d.data.LoadFromFileIfChanged(dir.path() + QStringLiteral("/missing.dic")));
}

TEST(VerificatorDictionary, AChangedFileIsReadAgain) {
    Dictionary d({{"бронхит", 2}});
    d.data.LoadFromFileIfChanged(d.path());
    writeDictionary(d.path(), {{"бронхит", 4}, {"трахеит", 3}});
    // This call sees the rewritten file and replaces бронхит's weight 2 with 4.
    d.data.LoadFromFileIfChanged(d.path());
    EXPECT_EQ(d.data.ConclusionWeight(u("Бронхит")), 4);
}

TEST(VerificatorDictionary, TheShippedDictionary) {
    TVerificatorDictionaryData d;
    // The dictionary installed beside the binaries must hold more than 50 entries.
    d.LoadFromFile(QStringLiteral(KALVERO_BIN_DIR "/VerificatorWords2.dic"));
    EXPECT_GT(d.ZakluchenieWordRecordList.size(), 50u);
    // Each weight must fall in the half-open range from atLeast up to below. Recommendations and
    // repeat requests are not plain conclusions.
    const struct {
        const char* text;
        int atLeast, below;
        bool plain;
    } cases[] = {
        {"Центральный рак правого главного бронха", 10, 11, true},
        {"Туберкулёз правого верхнедолевого бронха", 7, 10, true},
        {"Рубцовый стеноз трахеи 2 степени", 6, 8, true},
        {"Диффузный двусторонний эндобронхит 1 степени интенсивности воспаления", 2, 4, true},
        {"Трахеобронхиальная дискинезия 2 степени", 3, 4, true},
        {"Инородное тело правого главного бронха", 8, 9, true},
        {"Норма", 1, 2, true},
        {"Рекомендована КТ органов грудной клетки", 0, 11, false},
        {"Повторить исследование через месяц", 0, 11, false},
    };
    for (const auto& c : cases) {
        const int w = d.ConclusionWeight(u(c.text));
        EXPECT_GE(w, c.atLeast) << c.text;
        EXPECT_LT(w, c.below) << c.text;
        EXPECT_EQ(d.IsPlainConclusion(u(c.text)), c.plain) << c.text;
    }
    // A tumour must outweigh bronchitis, and bronchitis must outweigh a normal finding.
    EXPECT_GT(d.ConclusionWeight(u("Опухоль")), d.ConclusionWeight(u("Бронхит")));
    EXPECT_GT(d.ConclusionWeight(u("Бронхит")), d.ConclusionWeight(u("Норма")));
}
