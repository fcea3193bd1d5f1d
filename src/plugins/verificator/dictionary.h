#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <vector>

// The weighted dictionary of conclusion words that the verification judges texts by.
namespace verificator {

enum class WordKind { SingleWord, Phrase, Pattern };

struct TZakluchenieWordRecord {
    qint32 ZakluchenieWordID = 0;
    QString ZakluchenieWord;
    qint32 ZakluchenieWordWeight = 0;
    WordKind Kind = WordKind::SingleWord;
};

// The code of a character in the Windows-1251 code page, '?' for one it does not have: the
// first-letter order of the dictionary is the order of these codes.
unsigned char CodeOf(QStringView text);

// The Cyrillic capitals А–Я lowered; nothing else changes (Ё and Latin capitals stay).
QString LowerCyrillic(QStringView text);

// Words separated by blanks; signs stay attached to them.
QStringList SplitWords(const QString& text);

WordKind KindOf(const QString& word);

class TVerificatorDictionaryData {
public:
    QString Name = QStringLiteral("VerificatorDictionaryData");
    std::vector<TZakluchenieWordRecord> ZakluchenieWordRecordList;

    // Throws recordstore::RecordStoreError; the dictionary is then left as it was.
    void LoadFromFile(const QString& fileName);
    // The same, skipped while the file's size and modification time are those last loaded.
    void LoadFromFileIfChanged(const QString& fileName);
    // Classifies the entries and sorts them as the lookups need.
    void BuildIndex();

    const TZakluchenieWordRecord* FindWord(QStringView word) const;
    const TZakluchenieWordRecord* FindPattern(QStringView word) const;
    const TZakluchenieWordRecord* FindPhrase(QStringView text) const;
    int ConclusionWeight(const QString& text) const;
    bool IsPlainConclusion(const QString& text) const;

    // The entries' positions in the sorted lists, for the tests of the order.
    std::vector<int> SingleOrder() const;
    std::vector<int> PhraseOrder() const;

private:
    struct TSingleItem {
        unsigned char first;
        qint32 length;
        int entry;
    };
    struct TComplexItem {
        unsigned char first;
        int entry;
    };
    struct Loaded {
        QString path;
        qint64 size = -1;
        QDateTime modified;
    };
    static constexpr int kAlphabet = 59;
    std::vector<TSingleItem> m_singles;
    std::vector<TComplexItem> m_phrases;
    std::vector<TSingleItem> m_patterns;
    std::vector<QString> m_patternCores; // the patterns without "%"
    // Per letter of the index alphabet, the first position of its entries; -1 when none.
    std::array<int, kAlphabet> m_singleIndex{};
    std::array<int, kAlphabet> m_phraseIndex{};
    Loaded m_loaded;
};

// The position of a character code in the index alphabet (a–z, а–е, ё, ж–я), or -1.
int AlphabetIndex(unsigned char code);

} // namespace verificator
