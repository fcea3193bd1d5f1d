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
            return RecordStoreError(QStringLiteral("line %1: %2").arg(n + 1).arg(what));
        };
        const qsizetype blank = line.lastIndexOf(u' ');
        const qsizetype tab = line.lastIndexOf(u'\t');
        const qsizetype cut = std::max(blank, tab);
        bool number = false;
        const int weight = cut < 0 ? 0 : line.mid(cut + 1).toInt(&number);
        if (!number)
            throw problem(QStringLiteral("an entry and its weight expected"));
        QString entry = text::trim(line.left(cut));
        entry.replace(u'\t', u' ');
        // The lookups lower only the judged text, and a doubled blank never matches.
        if (entry != entry.toLower())
            throw problem(QStringLiteral("\"%1\" is not in lower case").arg(entry));
        if (entry.contains(QStringLiteral("  ")))
            throw problem(QStringLiteral("\"%1\" holds two blanks in a row").arg(entry));
        if (AlphabetIndex(CodeOf(entry)) < 0 && KindOf(entry) != WordKind::Pattern)
            throw problem(
                QStringLiteral("\"%1\" does not begin with a letter a–z or а–я, ё").arg(entry));
        recordstore::TDataSetRecord& r = list.add();
        r.setInteger(u"ZakluchenieWordID", list.count());
        r.setText(u"ZakluchenieWord", entry);
        r.setInteger(u"ZakluchenieWordWeight", weight);
    }
    return c;
}

} // namespace verificator
