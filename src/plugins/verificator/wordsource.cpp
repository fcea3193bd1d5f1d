/*
 * Turns the dictionary's readable source into the verification dictionary's record list. Each line
 * that is neither blank nor a "#" comment is split at its last blank or tab into an entry and an
 * integer weight. The entry is checked for case, doubled blanks and its first character, then
 * appended with the next number. The first line that fails throws a RecordStoreError naming that
 * line, as does a source with no entries.
 */
#include "wordsource.h"

#include "dictionary.h"
#include "protocoldata.h"
#include "text.h"

namespace verificator {

recordstore::TRecordContainer DictionaryFromSource(const QString& source) {
    using recordstore::RecordStoreError;
    recordstore::TRecordContainer c = recordstore::MakeVerificatorDictionaryData();
    recordstore::TRecordList& list = c.Lists.front();
    const QStringList lines = source.split(u'\n');
    for (qsizetype n = 0; n < lines.size(); ++n) {
        const QString line = text::trim(lines[n]);
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const auto problem = [n](const QString& what) {
            return RecordStoreError(QStringLiteral("строка %1: %2").arg(n + 1).arg(what));
        };
        // The split is at the last blank or tab, so an entry may hold several words: "острый
        // гастрит 5" gives the entry "острый гастрит" and weight 5. A line with no blank gives cut
        // -1 and fails, and so does "гастрит x", where toInt does not succeed.
        const qsizetype blank = line.lastIndexOf(u' ');
        const qsizetype tab = line.lastIndexOf(u'\t');
        const qsizetype cut = std::max(blank, tab);
        bool number = false;
        const int weight = cut < 0 ? 0 : line.mid(cut + 1).toInt(&number);
        if (!number)
            throw problem(QStringLiteral("ожидались слово или выражение и его вес"));
        QString entry = text::trim(line.left(cut));
        // Tabs inside the entry become blanks before the checks below, so an inner tab is judged
        // as a blank.
        entry.replace(u'\t', u' ');
        // The lookups lower only the judged text, and a doubled blank never matches.
        if (entry != entry.toLower())
            throw problem(QStringLiteral("«%1» написано не строчными буквами").arg(entry));
        if (entry.contains(QStringLiteral("  ")))
            throw problem(QStringLiteral("в «%1» два пробела подряд").arg(entry));
        // An entry must start with a letter that AlphabetIndex knows, unless KindOf classes it as
        // a Pattern.
        if (AlphabetIndex(CodeOf(entry)) < 0 && KindOf(entry) != WordKind::Pattern)
            throw problem(QStringLiteral("«%1» начинается не с буквы a–z или а–я, ё").arg(entry));
        recordstore::TDataSetRecord& r = list.add();
        // The count is read after add, so entries are numbered 1, 2, 3… in source order, skipped
        // lines included in no way.
        r.setInteger(u"ZakluchenieWordID", list.count());
        r.setText(u"ZakluchenieWord", entry);
        r.setInteger(u"ZakluchenieWordWeight", weight);
    }
    // A dictionary without words would judge every conclusion plain and say nothing.
    if (list.count() == 0)
        throw RecordStoreError(QStringLiteral("в нём нет ни одного слова или выражения"));
    return c;
}

} // namespace verificator
