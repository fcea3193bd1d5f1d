/*
 * Supplies the engine-specific pieces behind the program's SQL. adaptStatement rewrites statement
 * text for the server (brackets dropped, unnamed derived tables named, LIKE made ILIKE), or, for
 * the embedded SQLite file, adds the RUSSIAN collation after each UCase(...) call.
 * registerSqliteFunctions installs UCase, a like() that replaces the built-in LIKE, and that
 * collation on a handle; this must happen before any statement uses them. compareRussian and
 * compareRussianNames order strings in Qt code the same way the collation orders them in SQL.
 * countSqliteWrites records row changes in a WriteCounts, and the remaining helpers build SQL
 * text.
 */
#include "dialect.h"

#include "dberror.h"

#include <QHash>
#include <QList>
#include <QSqlDriver>
#include <QVariant>

#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <string>

namespace {

bool isIdentChar(QChar c) {
    return c.isLetterOrNumber() || c == u'_';
}

// Index just past the parenthesis that closes the one at `open`, skipping quoted literals.
qsizetype matchingParen(const QString& sql, qsizetype open) {
    // Depth starts at zero, and the parenthesis at `open` raises it to one, so the result is the
    // index just past its partner. "(a)b" from 0 gives 3; "(a(b)" gives -1 because the text ends
    // first.
    int depth = 0;
    for (qsizetype i = open; i < sql.size(); ++i) {
        const QChar c = sql[i];
        if (c == u'\'') {
            // A literal is skipped whole, so parentheses inside it never count. A doubled quote
            // just ends one literal and starts another, with the same effect. An unclosed literal
            // gives -1.
            i = sql.indexOf(u'\'', i + 1);
            if (i < 0)
                return -1;
        } else if (c == u'(') {
            ++depth;
        } else if (c == u')' && --depth == 0) {
            return i + 1;
        }
    }
    return -1;
}

// Ё is a variant of Е in Russian alphabetical order: it compares as Е first, and only
// two otherwise equal names are told apart by it.
inline char32_t primaryLetter(char32_t cp) {
    if (cp == 0x0401)
        return 0x0415;
    if (cp == 0x0451)
        return 0x0435;
    return cp;
}

QString argText(sqlite3_value* v) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return p ? QString::fromUtf8(p, sqlite3_value_bytes(v)) : QString();
}

// Upper case of UTF-8 text made of Latin and Russian letters, done on the bytes; false for
// any other character, which the general path then handles.
bool upperRussian(const unsigned char* p, int n, std::string& out) {
    // The output keeps the input's byte length: ASCII stays one byte and each handled Cyrillic
    // letter stays two bytes with lead 0xD0. This lets the caller return `n` bytes of `out`.
    out.resize(size_t(n));
    for (int i = 0; i < n; ++i) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            out[size_t(i)] = char(c >= 'a' && c <= 'z' ? c - 32 : c);
        } else if (i + 1 < n && c == 0xD0 && p[i + 1] >= 0x80 && p[i + 1] <= 0xBF) {
            const unsigned char d = p[i + 1];
            out[size_t(i)] = char(0xD0);
            // Lead 0xD0 with 0x80..0xBF covers U+0400..U+043F. Only the lower-case part from 0xB0
            // moves down by 0x20, so а (D0 B0) becomes А (D0 90); upper-case letters pass
            // unchanged.
            out[size_t(i + 1)] = char(d >= 0xB0 ? d - 0x20 : d); // а..п -> А..П
            ++i;
        } else if (i + 1 < n && c == 0xD1 &&
                   ((p[i + 1] >= 0x80 && p[i + 1] <= 0x8F) || p[i + 1] == 0x91)) {
            const unsigned char d = p[i + 1];
            out[size_t(i)] = char(0xD0);
            // Lead 0xD1 with 0x80..0x8F covers р..я, which land on D0 A0..AF: я (D1 8F) becomes Я
            // (D0 AF). ё (D1 91) becomes Ё (D0 81).
            out[size_t(i + 1)] = char(d == 0x91 ? 0x81 : d + 0x20); // р..я -> Р..Я, ё -> Ё
            ++i;
        } else {
            // Any other character leaves `out` partly written, and the caller then discards it.
            return false;
        }
    }
    return true;
}

void ucaseFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    // Called for every name whenever the register is listed: the common case stays cheap.
    thread_local std::string upper;
    const auto* text = sqlite3_value_text(argv[0]);
    const int n = sqlite3_value_bytes(argv[0]);
    if (text && upperRussian(text, n, upper)) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the reused thread_local buffer
        // may be overwritten by the next call.
        sqlite3_result_text(ctx, upper.data(), n, SQLITE_TRANSIENT);
        return;
    }
    // Qt's full upper-casing can change the UTF-8 length, so this result passes its own size.
    const QByteArray general = argText(argv[0]).toUpper().toUtf8();
    sqlite3_result_text(ctx, general.constData(), int(general.size()), SQLITE_TRANSIENT);
}

// LIKE as the original engine has it: case-insensitive for every alphabet, '%' and '_'.
bool likeMatch(QStringView pattern, QStringView value, QChar escape) {
    // `afterStar` is the pattern position after the latest '%', and `starV` is where that '%'
    // currently stops in the value. On a mismatch, the '%' absorbs one more character. For
    // example, "a%c" against "abc": 'c' fails on 'b', so p goes back to 2, v moves to 2, and 'c'
    // then matches.
    qsizetype p = 0, v = 0, afterStar = -1, starV = 0;
    while (v < value.size()) {
        if (p < pattern.size()) {
            // An escape as the pattern's last character has nothing to protect, so it is compared
            // as itself.
            const bool escaped = !escape.isNull() && pattern[p] == escape && p + 1 < pattern.size();
            const QChar pc = escaped ? pattern[p + 1] : pattern[p];
            if (!escaped && pc == u'%') {
                afterStar = ++p;
                starV = v;
                continue;
            }
            // Case is ignored by comparing the case-folded forms of single UTF-16 units, so 'Ж'
            // matches 'ж'.
            if ((!escaped && pc == u'_') || pc.toCaseFolded() == value[v].toCaseFolded()) {
                p += escaped ? 2 : 1;
                ++v;
                continue;
            }
        }
        // With no earlier '%', there is nothing to backtrack into.
        if (afterStar < 0)
            return false;
        p = afterStar;
        v = ++starV;
    }
    // The value is used up, and only trailing '%' may remain: "ab%" matches "ab" but "ab_" does
    // not. An empty pattern matches only an empty value.
    while (p < pattern.size() && pattern[p] == u'%')
        ++p;
    return p == pattern.size();
}

} // namespace

QString likeEquivalents(QChar c) {
    // The characters that fold to another one, by what they fold to; gathered once.
    static const QHash<char16_t, QString> others = [] {
        QHash<char16_t, QString> h;
        for (char32_t u = 0; u <= 0xFFFF; ++u) {
            const QChar ch{char16_t(u)};
            if (ch.toCaseFolded() != ch)
                h[ch.toCaseFolded().unicode()] += ch;
        }
        return h;
    }();
    const QChar folded = c.toCaseFolded();
    const QString rest = others.value(folded.unicode());
    // Yields the characters likeMatch treats as equal to `c`, e.g. starting "aA" for 'A'. The
    // folded form leads only when folding it again leaves it unchanged.
    return folded.toCaseFolded() == folded ? folded + rest : rest;
}

namespace {

void likeFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    // NULL on either side gives NULL, as LIKE gives for unknown operands.
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    QChar escape;
    // The three-argument call carries LIKE … ESCAPE. An escape longer or shorter than one
    // character becomes an SQL error.
    if (argc == 3) {
        const QString e = argText(argv[2]);
        if (e.size() != 1) {
            sqlite3_result_error(ctx, "ESCAPE expression must be a single character", -1);
            return;
        }
        escape = e[0];
    }
    // like(pattern, value): SQLite passes the pattern first.
    sqlite3_result_int(ctx, likeMatch(argText(argv[0]), argText(argv[1]), escape) ? 1 : 0);
}

// The next code point of UTF-8 text; malformed bytes count as themselves.
char32_t nextCodePoint(const unsigned char*& p, const unsigned char* end) {
    const unsigned char c = *p++;
    if (c < 0x80)
        return c;
    // The lead byte tells how many continuation bytes follow, and the mask keeps its payload. For
    // example, D0 gives one extra byte and payload 0x10, so D0 90 decodes to 0x410.
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    char32_t cp = c & (0x3F >> extra);
    // Decoding stops at `end` or at a byte that is not a continuation, so a truncated sequence is
    // never read past.
    while (extra-- > 0 && p < end && (*p & 0xC0) == 0x80)
        cp = (cp << 6) | (*p++ & 0x3F);
    return cp;
}

// The collation compares the UTF-8 bytes directly: sorting a register of names calls it
// millions of times.
int russianCollation(void*, int lenA, const void* a, int lenB, const void* b) {
    auto pa = static_cast<const unsigned char*>(a);
    auto pb = static_cast<const unsigned char*>(b);
    const unsigned char* endA = pa + lenA;
    const unsigned char* endB = pb + lenB;
    // Equal bytes are equal letters: start at the first letter that differs.
    auto back = std::distance(pa, std::mismatch(pa, endA, pb, endB).first);
    auto continues = [](const unsigned char* p, long at, int len) {
        return at < len && (p[at] & 0xC0) == 0x80;
    };
    while (back > 0 && (continues(pa, back, lenA) || continues(pb, back, lenB)))
        --back;
    pa += back;
    pb += back;
    int tieBreak = 0;
    while (pa < endA && pb < endB) {
        const char32_t ca = nextCodePoint(pa, endA);
        const char32_t cb = nextCodePoint(pb, endB);
        const char32_t fa = primaryLetter(ca), fb = primaryLetter(cb);
        // Letters compare by code point after Ё is folded onto Е. Case is not folded here.
        if (fa != fb)
            return fa < fb ? -1 : 1;
        // Only the first Е/Ё difference is kept, and it is used only if everything else is equal.
        // `ca == fa` means `a` holds the plain letter, which sorts first.
        if (tieBreak == 0 && ca != cb)
            tieBreak = ca == fa ? -1 : 1;
    }
    // A prefix sorts before the longer string, whatever the tie-break says.
    if ((pa < endA) != (pb < endB))
        return pa < endA ? 1 : -1;
    return tieBreak;
}

} // namespace

int compareRussian(QStringView a, QStringView b) {
    // Uses the same ordering as the RUSSIAN collation, worked on code points, so sorting in Qt
    // agrees with what SQLite returns.
    const auto ua = a.toUcs4();
    const auto ub = b.toUcs4();
    const qsizetype n = std::min(ua.size(), ub.size());
    int tieBreak = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char32_t pa = primaryLetter(ua[i]);
        const char32_t pb = primaryLetter(ub[i]);
        if (pa != pb)
            return pa < pb ? -1 : 1;
        if (tieBreak == 0 && ua[i] != ub[i])
            tieBreak = ua[i] == pa ? -1 : 1; // the plain letter before its variant
    }
    if (ua.size() != ub.size())
        return ua.size() < ub.size() ? -1 : 1;
    return tieBreak;
}

int compareRussianNames(QStringView a, QStringView b) {
    // The upper-cased forms decide first, as UCase(...) COLLATE RUSSIAN does. Names that differ
    // only in case fall back to the exact comparison, which puts "Иванов" before "иванов".
    const int c = compareRussian(a.toString().toUpper(), b.toString().toUpper());
    return c ? c : compareRussian(a, b);
}

namespace {

bool isKeywordAfterDerivedTable(QStringView word) {
    for (const char* k :
         {"WHERE", "GROUP", "ORDER", "UNION", "HAVING", "LIMIT", "ON", "JOIN", "INNER", "LEFT"})
        if (word.compare(QLatin1String(k), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// `derived` is shared with the nested calls, so every alias within a statement is distinct.
QString adapt(const QString& sql, Engine engine, int& derived) {
    QString out;
    out.reserve(sql.size() + 32);
    qsizetype i = 0;
    QStringView previousWord;
    while (i < sql.size()) {
        const QChar c = sql[i];
        // A doubled quote is an escaped quote, so 'O''Brien' ends only at its last quote. An
        // unclosed literal is copied to the end.
        if (c == u'\'') { // literals pass untouched
            qsizetype end = sql.indexOf(u'\'', i + 1);
            while (end >= 0 && end + 1 < sql.size() && sql[end + 1] == u'\'')
                end = sql.indexOf(u'\'', end + 2);
            end = end < 0 ? sql.size() : end + 1;
            out += QStringView(sql).mid(i, end - i);
            i = end;
        } else if (c == u'[' && engine == Engine::PostgreSQL) {
            // On the server, [Name] becomes Name. An unclosed bracket copies the rest and ends the
            // rewrite.
            const qsizetype end = sql.indexOf(u']', i);
            if (end < 0) {
                out += QStringView(sql).mid(i);
                break;
            }
            out += QStringView(sql).mid(i + 1, end - i - 1);
            i = end + 1;
        } else if (c == u'(' && engine == Engine::PostgreSQL &&
                   previousWord.compare(u"FROM", Qt::CaseInsensitive) == 0) {
            // A derived table needs a name on the server; the original engine did without.
            const qsizetype close = matchingParen(sql, i);
            if (close < 0) {
                out += QStringView(sql).mid(i);
                break;
            }
            // The inside is rewritten first (close - i - 2 leaves out both parentheses), so nested
            // tables get lower numbers: FROM (SELECT * FROM (SELECT 1)) gets derived1 inside and
            // derived2 outside.
            out += u'(' + adapt(sql.mid(i + 1, close - i - 2), engine, derived) + u')';
            i = close;
            qsizetype next = i;
            while (next < sql.size() && sql[next].isSpace())
                ++next;
            qsizetype wordEnd = next;
            while (wordEnd < sql.size() && isIdentChar(sql[wordEnd]))
                ++wordEnd;
            const QStringView following = QStringView(sql).mid(next, wordEnd - next);
            // No word, or a clause keyword, after ')' means no alias: "FROM (SELECT a FROM t)
            // WHERE" gains " AS derived1".
            if (following.isEmpty() || isKeywordAfterDerivedTable(following))
                out += QStringLiteral(" AS derived%1").arg(++derived);
            // Cleared so that a later '(' is not taken as following FROM.
            previousWord = QStringView();
        } else if (isIdentChar(c)) {
            qsizetype end = i;
            while (end < sql.size() && isIdentChar(sql[end]))
                ++end;
            const QStringView word = QStringView(sql).mid(i, end - i);
            previousWord = word;
            i = end;
            // LIKE ignored case on the original engine; so does the server's ILIKE.
            if (engine == Engine::PostgreSQL && word.compare(u"LIKE", Qt::CaseInsensitive) == 0) {
                out += QStringLiteral("ILIKE");
                continue;
            }
            out += word;
            // An upper-cased name sorts in Russian order, as it did on the original engine.
            if (engine == Engine::SQLite && word.compare(u"UCase", Qt::CaseInsensitive) == 0 &&
                i < sql.size() && sql[i] == u'(') {
                const qsizetype close = matchingParen(sql, i);
                if (close > 0) {
                    out += QStringView(sql).mid(i, close - i);
                    out += QStringLiteral(" COLLATE RUSSIAN");
                    i = close;
                }
            }
        } else {
            // Whitespace keeps the last word, so "FROM   (" still counts; a comma or any other
            // sign forgets it.
            if (!c.isSpace())
                previousWord = QStringView();
            out += c;
            ++i;
        }
    }
    return out;
}

} // namespace

QString adaptStatement(const QString& sql, Engine engine) {
    if (engine == Engine::Other)
        return sql;
    int derived = 0;
    return adapt(sql, engine, derived);
}

namespace {

sqlite3* sqliteHandle(const QSqlDatabase& db) {
    const QVariant v = db.driver()->handle();
    // A type name other than "sqlite3*" means the connection is not SQLite.
    if (!v.isValid() || qstrcmp(v.typeName(), "sqlite3*") != 0)
        throw DbError(QStringLiteral("Нет доступа к встроенной базе данных"));
    return *static_cast<sqlite3* const*>(v.data());
}

void countWrite(void* counts, int, const char*, const char* table, sqlite3_int64) {
    auto* c = static_cast<WriteCounts*>(counts);
    // Called once per inserted, updated or deleted row. `counts` must stay alive while the hook is
    // set.
    ++c->byTable[table];
    ++c->total;
}

} // namespace

void countSqliteWrites(const QSqlDatabase& db, WriteCounts* counts) {
    // A handle holds one update hook, so this replaces any earlier one.
    sqlite3_update_hook(sqliteHandle(db), countWrite, counts);
}

void registerSqliteFunctions(const QSqlDatabase& db) {
    registerSqliteFunctions(sqliteHandle(db));
}

void registerSqliteFunctions(sqlite3* h) {
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    // The two like() forms replace LIKE and LIKE … ESCAPE. Each registration runs only if the
    // previous one succeeded, and the first failure's message is thrown.
    int rc = sqlite3_create_function_v2(h, "UCase", 1, flags, nullptr, ucaseFunction, nullptr,
                                        nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function_v2(h, "like", 2, flags, nullptr, likeFunction, nullptr,
                                        nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function_v2(h, "like", 3, flags, nullptr, likeFunction, nullptr,
                                        nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_collation_v2(h, "RUSSIAN", SQLITE_UTF8, nullptr, russianCollation,
                                         nullptr);
    if (rc != SQLITE_OK)
        throw DbError(QString::fromUtf8(sqlite3_errmsg(h)));
}

QString quoteSqlText(const QString& value) {
    QString q = value;
    // O'Brien becomes 'O''Brien'.
    q.replace(u'\'', QStringLiteral("''"));
    return u'\'' + q + u'\'';
}

QString distinctByIndexProbes(const QString& table, const QString& column,
                              const QString& condition) {
    // `where` precedes the later probes' own comparison, so it ends in AND when a condition
    // exists.
    const QString where = condition.isEmpty()
                              ? QStringLiteral(" WHERE ")
                              : QStringLiteral(" WHERE ") + condition + QStringLiteral(" AND ");
    // Finds distinct values by repeatedly asking for the smallest value above the last one, so the
    // steps follow distinct values rather than rows. min() skips NULL, so a single NULL row is
    // added when any matching row has one. All four placeholders are filled in one pass, so a '%'
    // inside `condition` is not substituted again.
    return QStringLiteral("WITH RECURSIVE Probed (V) AS (SELECT min(%2) FROM %1%3 UNION ALL "
                          "SELECT (SELECT min(%2) FROM %1%4%2 > Probed.V) FROM Probed WHERE "
                          "Probed.V IS NOT NULL) SELECT V AS %2 FROM Probed WHERE V IS NOT NULL "
                          "UNION ALL SELECT NULL WHERE EXISTS (SELECT 1 FROM %1%4%2 IS NULL)")
        .arg(table, column, condition.isEmpty() ? QString() : QStringLiteral(" WHERE ") + condition,
             where);
}
