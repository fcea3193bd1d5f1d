/*
 * Writes a component in a text stream form and reads the item list back out of it.
 * ComponentTextLiteral encodes one string as quoted printable runs and #code units.
 * WriteComponentText emits the header line, a widget's geometry and a list's items, then "end".
 * ParseComponentItems undoes the literal encoding for each item, so list items written here come
 * back as the same strings.
 */
#include "componenttext.h"

#include <QListWidget>
#include <QWidget>

// Printable ASCII is grouped into quoted runs and every other UTF-16 unit becomes #code. For
// example, "a'b" followed by a newline gives 'a''b'#10, and empty text gives '' so that it still
// reads back as one item.
QString ComponentTextLiteral(const QString& value) {
    if (value.isEmpty())
        return QStringLiteral("''");
    QString out;
    bool quoted = false;
    for (QChar c : value) {
        const ushort u = c.unicode();
        if (u >= 32 && u < 127) {
            if (!quoted)
                out += u'\'';
            quoted = true;
            out += c;
            if (c == u'\'')
                out += u'\'';
        } else {
            if (quoted)
                out += u'\'';
            quoted = false;
            out += u'#' + QString::number(u);
        }
    }
    if (quoted)
        out += u'\'';
    return out;
}

QString WriteComponentText(const QObject* component) {
    const auto* list = qobject_cast<const QListWidget*>(component);
    // A list widget is written as TListBox; other class names starting with Q get T in place of
    // that letter.
    QString className = QString::fromLatin1(component->metaObject()->className());
    if (list)
        className = QStringLiteral("TListBox");
    else if (className.startsWith(u'Q'))
        className = u'T' + className.mid(1);
    QString out = QStringLiteral("object ") + component->objectName() + QStringLiteral(": ") +
                  className + u'\n';
    if (const auto* w = qobject_cast<const QWidget*>(component)) {
        out += QStringLiteral("  Left = %1\n  Top = %2\n  Width = %3\n  Height = %4\n")
                   .arg(w->x())
                   .arg(w->y())
                   .arg(w->width())
                   .arg(w->height());
    }
    if (list) {
        out += QStringLiteral("  ItemHeight = 13\n  Items.Strings = (");
        for (int i = 0; i < list->count(); ++i)
            out += QStringLiteral("\n    ") + ComponentTextLiteral(list->item(i)->text());
        out += QStringLiteral(")\n  TabOrder = 0\n");
    }
    return out + QStringLiteral("end\n");
}

QStringList ParseComponentItems(const QString& text) {
    QStringList items;
    const qsizetype start = text.indexOf(QStringLiteral("Items.Strings = ("));
    if (start < 0)
        return items;
    // Starts just past "Items.Strings = (", whose 17 characters end with the opening parenthesis.
    qsizetype i = start + 17;
    QString current;
    bool inItem = false;
    while (i < text.size()) {
        const QChar c = text[i];
        if (c == u'\'') {
            inItem = true;
            ++i;
            while (i < text.size()) {
                if (text[i] == u'\'') {
                    // Inside quotes a doubled quote stands for one quote character, and a single
                    // quote closes the run.
                    if (i + 1 < text.size() && text[i + 1] == u'\'') {
                        current += u'\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                current += text[i++];
            }
        } else if (c == u'#') {
            inItem = true;
            qsizetype end = i + 1;
            while (end < text.size() && text[end].isDigit())
                ++end;
            // The digits after # make one UTF-16 unit, so a character outside the BMP arrives as
            // its two surrogates in turn.
            current += QChar(char16_t(text.mid(i + 1, end - i - 1).toUInt()));
            i = end;
        } else if (c == u'+') { // the item goes on on the next line
            ++i;
            while (i < text.size() && text[i].isSpace())
                ++i;
        } else {
            // Any other character (a blank, a line break or the closing parenthesis) ends the item
            // being built; the parenthesis also ends the list.
            if (inItem) {
                items << current;
                current.clear();
                inItem = false;
            }
            if (c == u')')
                break;
            ++i;
        }
    }
    // Text that ends without the closing parenthesis still keeps its last item.
    if (inItem)
        items << current;
    return items;
}
