/*
 * Loads the weighted conclusion dictionary from a record-store file and answers lookups against
 * it. BuildIndex sorts one-word entries and phrases by the Windows-1251 code of their first
 * character. It also records where each letter's run begins, in a 59-slot alphabet. FindWord and
 * FindPhrase jump to that run and take the first entry the lowered text starts with. Patterns keep
 * file order and match any word containing their text without "%". BuildIndex must run after every
 * change to ZakluchenieWordRecordList, as LoadFromFile does.
 */
#include "dictionary.h"

#include "protocoldata.h"
#include "recordfile.h"
#include "text.h"
#include "win1251.h"

#include <QFileInfo>

namespace verificator {

namespace {

// SplitWords cuts words only at this character.
constexpr char16_t kBlank = u' ';

// Counts code points: a low surrogate right after a high one is skipped, so a surrogate pair
// counts once.
qint32 lengthOf(const QString& s) {
    qint32 n = 0;
    for (qsizetype i = 0; i < s.size(); ++i)
        if (!s[i].isLowSurrogate() || i == 0 || !s[i - 1].isHighSurrogate())
            ++n;
    return n;
}

// The exchange sort that dictionaries in use were ordered by: for equal keys the resulting
// order is not the file's, and it decides which of two equal entries a lookup finds.
template <typename Item, typename Key> void exchangeSort(std::vector<Item>& items, Key key) {
    // Keys are computed once and paired with their original positions. The pairs are swapped, then
    // the items are copied out in the pairs' final order.
    std::vector<std::pair<quint64, size_t>> k(items.size());
    for (size_t i = 0; i < items.size(); ++i)
        k[i] = {key(items[i]), i};
    // Each position takes the smallest remaining key by swapping, which can carry an equal key
    // past its twin. Keys 2, 2, 1 at positions 0, 1, 2 end as positions 2, 1, 0, so the two 2s
    // come out reversed.
    for (size_t i = 0; i + 1 < k.size(); ++i)
        for (size_t j = i + 1; j < k.size(); ++j)
            if (k[j].first < k[i].first)
                std::swap(k[i], k[j]);
    std::vector<Item> sorted;
    sorted.reserve(items.size());
    for (const auto& [unused, i] : k)
        sorted.push_back(items[i]);
    items.swap(sorted);
}

// Each letter's slot gets the lowest position whose first code maps to it: scanning from the end
// lets earlier entries overwrite later ones. The items must already be sorted by first code, so
// that a letter's entries follow that position without a gap.
template <typename Item>
void buildLetterIndex(const std::vector<Item>& items, std::array<int, 59>& index) {
    index.fill(-1);
    for (size_t p = items.size(); p-- > 0;) {
        const int letter = AlphabetIndex(items[p].first);
        if (letter >= 0)
            index[size_t(letter)] = int(p);
    }
}

// The comparison is case-sensitive: the lookups lower the text but compare the entries as stored.
bool startsWith(QStringView text, const QString& prefix) {
    return text.startsWith(prefix, Qt::CaseSensitive);
}

} // namespace

// Returns 0 for empty text. A surrogate pair at the start is combined into one code point before
// mapping, and a negative result from win1251::byteOf becomes '?'.
unsigned char CodeOf(QStringView text) {
    if (text.isEmpty())
        return 0;
    const char32_t cp = QChar::isHighSurrogate(text[0].unicode()) && text.size() > 1
                            ? QChar::surrogateToUcs4(text[0], text[1])
                            : text[0].unicode();
    const int b = win1251::byteOf(cp);
    return static_cast<unsigned char>(b < 0 ? '?' : b);
}

// Codes 97–122 take slots 0–25, 224–229 take 26–31, 184 takes 32, and 230–255 take 33–58. For
// example, 230 gives 33 and 255 gives 58, the last slot. Any other code, including '?' and the 0
// for empty text, gives -1.
int AlphabetIndex(unsigned char code) {
    if (code >= 97 && code <= 122)
        return code - 97;
    if (code >= 224 && code <= 229)
        return 26 + code - 224;
    if (code == 184)
        return 32;
    if (code >= 230)
        return 33 + code - 230;
    return -1;
}

// Only U+0410–U+042F move up by 0x20; the length and every other character stay unchanged.
QString LowerCyrillic(QStringView text) {
    QString out = text.toString();
    for (QChar& c : out)
        if (c.unicode() >= 0x0410 && c.unicode() <= 0x042F)
            c = QChar(char16_t(c.unicode() + 0x20));
    return out;
}

// For example, "  a  b " skips the leading blanks, cuts "a", skips the second blank and cuts "b".
// The trimmed tail is empty, so the result is ["a", "b"].
QStringList SplitWords(const QString& text) {
    QStringList words;
    qsizetype from = 0;
    while (from < text.size() && text[from] == kBlank)
        ++from;
    for (;;) {
        const qsizetype blank = text.indexOf(kBlank, from);
        if (blank < 0)
            break;
        words << text.mid(from, blank - from);
        from = blank + 1;
        while (from < text.size() && text::isBlankOrControl(text[from]))
            ++from;
    }
    // Trailing blanks leave an empty tail, which is dropped rather than added as a word.
    const QString last = text::trim(text.mid(from));
    if (!last.isEmpty())
        words << last;
    return words;
}

// "%" wins over a blank, so "a %b" counts as a pattern and not as a phrase.
WordKind KindOf(const QString& word) {
    if (word.contains(u'%'))
        return WordKind::Pattern;
    return word.contains(kBlank) ? WordKind::Phrase : WordKind::SingleWord;
}

void TVerificatorDictionaryData::LoadFromFile(const QString& fileName) {
    recordstore::TRecordContainer c = recordstore::MakeVerificatorDictionaryData();
    // The file is read into a fresh container, so nothing of this object has changed if reading
    // throws. The error is rethrown with the file name in it.
    try {
        recordstore::ReadRecordStoreFile(fileName, c);
    } catch (const recordstore::RecordStoreError& e) {
        throw recordstore::RecordStoreError(QStringLiteral("Словарь проверки %1 не прочитан: %2")
                                                .arg(fileName, QString::fromUtf8(e.what())));
    }
    // Only the container's first list is read. BuildIndex sets each entry's Kind afterwards.
    const recordstore::TRecordList& list = c.Lists.front();
    std::vector<TZakluchenieWordRecord> entries;
    entries.reserve(size_t(list.count()));
    for (int i = 0; i < list.count(); ++i) {
        const recordstore::TDataSetRecord& r = list.at(i);
        entries.push_back({r.integer(u"ZakluchenieWordID"), r.text(u"ZakluchenieWord"),
                           r.integer(u"ZakluchenieWordWeight"), WordKind::SingleWord});
    }
    // m_loaded is emptied so that a later LoadFromFileIfChanged reloads even an unchanged file.
    ZakluchenieWordRecordList.swap(entries);
    Name = c.Name;
    BuildIndex();
    m_loaded = {};
}

void TVerificatorDictionaryData::LoadFromFileIfChanged(const QString& fileName) {
    const QFileInfo info(fileName);
    // A missing file gets size -1, which never counts as unchanged, so LoadFromFile runs and
    // reports the failure. m_loaded is set only after a load that did not throw.
    const Loaded now{info.absoluteFilePath(), info.exists() ? info.size() : -1,
                     info.exists() ? info.lastModified() : QDateTime()};
    if (now.size >= 0 && now.path == m_loaded.path && now.size == m_loaded.size &&
        now.modified == m_loaded.modified)
        return;
    LoadFromFile(fileName);
    m_loaded = now;
}

void TVerificatorDictionaryData::BuildIndex() {
    m_singles.clear();
    m_phrases.clear();
    m_patterns.clear();
    m_patternCores.clear();
    for (size_t i = 0; i < ZakluchenieWordRecordList.size(); ++i) {
        TZakluchenieWordRecord& r = ZakluchenieWordRecordList[i];
        r.Kind = KindOf(r.ZakluchenieWord);
        const unsigned char first = CodeOf(r.ZakluchenieWord);
        switch (r.Kind) {
        case WordKind::SingleWord:
            m_singles.push_back({first, lengthOf(r.ZakluchenieWord), int(i)});
            break;
        case WordKind::Phrase:
            m_phrases.push_back({first, int(i)});
            break;
        case WordKind::Pattern:
            m_patterns.push_back({first, lengthOf(r.ZakluchenieWord), int(i)});
            // Position p of m_patternCores and of m_patterns is the same entry. Patterns are never
            // sorted.
            m_patternCores.push_back(QString(r.ZakluchenieWord).remove(u'%'));
            break;
        }
    }
    // First character ascending, then longer entries first.
    exchangeSort(m_singles, [](const TSingleItem& s) {
        // The high bits hold the first code and the low bits hold 0x7FFFFFFF minus the length.
        // With equal first codes, lengths 7 and 5 give 0x7FFFFFF8 and 0x7FFFFFFA, so longer
        // entries sort first. The word "abcd" therefore meets "abc" before "ab".
        return (quint64(s.first) << 32) | quint64(0x7FFFFFFF - s.length);
    });
    // Phrases are ordered by first code only.
    exchangeSort(m_phrases, [](const TComplexItem& c) { return quint64(c.first); });
    buildLetterIndex(m_singles, m_singleIndex);
    buildLetterIndex(m_phrases, m_phraseIndex);
}

const TZakluchenieWordRecord* TVerificatorDictionaryData::FindWord(QStringView word) const {
    const QString t = LowerCyrillic(word);
    const unsigned char first = CodeOf(t);
    const int letter = AlphabetIndex(first);
    if (t.isEmpty() || letter < 0 || m_singleIndex[size_t(letter)] < 0)
        return nullptr;
    // Only the run of entries with the word's first code is scanned. The first entry the word
    // starts with wins, so an entry acts as a stem for longer words.
    for (size_t p = size_t(m_singleIndex[size_t(letter)]);
         p < m_singles.size() && m_singles[p].first == first; ++p) {
        const TZakluchenieWordRecord& r = ZakluchenieWordRecordList[size_t(m_singles[p].entry)];
        if (startsWith(t, r.ZakluchenieWord))
            return &r;
    }
    return nullptr;
}

const TZakluchenieWordRecord* TVerificatorDictionaryData::FindPattern(QStringView word) const {
    const QString t = LowerCyrillic(word);
    // The first pattern in file order whose core occurs in the lowered word wins. An entry that is
    // only "%" has an empty core and never matches.
    for (size_t p = 0; p < m_patterns.size(); ++p)
        if (!m_patternCores[p].isEmpty() && t.contains(m_patternCores[p]))
            return &ZakluchenieWordRecordList[size_t(m_patterns[p].entry)];
    return nullptr;
}

const TZakluchenieWordRecord* TVerificatorDictionaryData::FindPhrase(QStringView text) const {
    QString t = LowerCyrillic(text);
    // Each pair of blanks becomes one, so "a  b" matches a phrase stored as "a b".
    t.replace(QStringLiteral("  "), QStringLiteral(" "));
    const unsigned char first = CodeOf(t);
    const int letter = AlphabetIndex(first);
    if (t.isEmpty() || letter < 0 || m_phraseIndex[size_t(letter)] < 0)
        return nullptr;
    for (size_t p = size_t(m_phraseIndex[size_t(letter)]);
         p < m_phrases.size() && m_phrases[p].first == first; ++p) {
        const TZakluchenieWordRecord& r = ZakluchenieWordRecordList[size_t(m_phrases[p].entry)];
        if (startsWith(t, r.ZakluchenieWord))
            return &r;
    }
    return nullptr;
}

int TVerificatorDictionaryData::ConclusionWeight(const QString& text) const {
    // A phrase the whole text begins with decides the weight alone, even a weight of 0. Otherwise
    // the result is the largest weight among the words' stem matches, or 0 when none match.
    if (const TZakluchenieWordRecord* phrase = FindPhrase(text))
        return phrase->ZakluchenieWordWeight;
    int weight = 0;
    for (const QString& w : SplitWords(text))
        if (const TZakluchenieWordRecord* r = FindWord(w))
            weight = std::max(weight, int(r->ZakluchenieWordWeight));
    return weight;
}

bool TVerificatorDictionaryData::IsPlainConclusion(const QString& text) const {
    // With no patterns loaded, every text counts as plain.
    if (m_patterns.empty())
        return true;
    for (const QString& w : SplitWords(text))
        if (FindPattern(w))
            return false;
    return true;
}

// Positions in ZakluchenieWordRecordList, in the order FindWord tries them.
std::vector<int> TVerificatorDictionaryData::SingleOrder() const {
    std::vector<int> out;
    for (const TSingleItem& s : m_singles)
        out.push_back(s.entry);
    return out;
}

// Positions in ZakluchenieWordRecordList, in the order FindPhrase tries them.
std::vector<int> TVerificatorDictionaryData::PhraseOrder() const {
    std::vector<int> out;
    for (const TComplexItem& c : m_phrases)
        out.push_back(c.entry);
    return out;
}

} // namespace verificator
