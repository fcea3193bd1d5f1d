/*
 * Splits a typed conclusion into sentence pieces and merges those pieces into a conclusion list.
 * SplitConclusionText finds sentence ends through endsSentenceBefore. AddConclusionPieces then
 * drops repeats and empty pieces, so a caller splits first and merges second.
 */
#include "conclusions.h"

#include "text.h"

#include <algorithm>

namespace {

bool endsSentenceBefore(QChar next) {
    const char16_t c = next.unicode();
    return (c >= u'А' && c <= u'Я') || (c >= u'A' && c <= u'Z') || c == u' ';
}

} // namespace

QStringList SplitConclusionText(const QString& typed) {
    const QString s = text::trimRight(typed);
    QStringList pieces;
    QString piece;
    for (qsizetype i = 0; i < s.size(); ++i) {
        piece += s[i];
        const bool last = i + 1 == s.size();
        // The full stop stays with its piece: "Норма. Рак" gives "Норма." and " Рак", while "1.5
        // см" stays whole because a digit follows the stop.
        if (last || (s[i] == u'.' && endsSentenceBefore(s[i + 1]))) {
            pieces << piece;
            piece.clear();
        }
    }
    return pieces;
}

int AddConclusionPieces(QStringList& list, const QStringList& pieces) {
    int appended = 0;
    for (const QString& piece : pieces) {
        const qsizetype first = list.indexOf(piece);
        if (first >= 0) {
            // Walks back from the end so that removals do not shift rows still to be checked; the
            // first copy stays.
            for (qsizetype i = list.size() - 1; i > first; --i)
                if (list[i] == piece)
                    list.removeAt(i);
            continue;
        }
        // A piece of full stops and blanks alone is no conclusion.
        if (std::all_of(piece.cbegin(), piece.cend(),
                        [](QChar c) { return c == u'.' || text::isBlankOrControl(c); }))
            continue;
        list << text::removeLeadingBlanks(piece);
        ++appended;
    }
    return appended;
}
