/*
 * Checks the text helpers: trimming blanks and control characters from either end, collapsing runs
 * of spaces in person names, converting line breaks to CR LF, and writing and reading ISO-style
 * date texts.
 */
#include "qtprint.h"
#include "text.h"

#include <gtest/gtest.h>

TEST(Text, Trimming) {
    // Tab, CR, LF and the control codes 0x01 and 0x1F are trimmed like spaces.
    struct Case {
        QString in, right, left, both;
    } cases[] = {
        {QStringLiteral(""), QStringLiteral(""), QStringLiteral(""), QStringLiteral("")},
        {QStringLiteral("  \t"), QStringLiteral(""), QStringLiteral(""), QStringLiteral("")},
        {QStringLiteral(" а б \r\n"), QStringLiteral(" а б"), QStringLiteral("а б \r\n"),
         QStringLiteral("а б")},
        {QStringLiteral("\x01x\x1f"), QStringLiteral("\x01x"), QStringLiteral("x\x1f"),
         QStringLiteral("x")},
        // a no-break space is text, not a blank
        {QStringLiteral("\u00A0x\u00A0"), QStringLiteral("\u00A0x\u00A0"),
         QStringLiteral("\u00A0x\u00A0"), QStringLiteral("\u00A0x\u00A0")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text::trimRight(c.in), c.right);
        EXPECT_EQ(text::trimLeft(c.in), c.left);
        EXPECT_EQ(text::trim(c.in), c.both);
    }
}

TEST(Text, PersonNameNormalisation) {
    // Runs of spaces become one space and leading spaces go, but one trailing space is kept and a
    // tab is left as it is; an all-space name becomes empty.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("  Иванов   Иван  "), QStringLiteral("Иванов Иван ")},
        {QStringLiteral("     "), QStringLiteral("")},
        {QStringLiteral("Петров\tПётр"), QStringLiteral("Петров\tПётр")},
        {QStringLiteral("А     Б"), QStringLiteral("А Б")},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(text::normalisePersonName(in), out);
}

TEST(Text, LineBreaksAreStoredAsCrLf) {
    // A bare LF gains a CR while an existing CR LF stays single; a null string stays null.
    EXPECT_EQ(text::withCrLf(QStringLiteral("а\nб\r\nв\n")), QStringLiteral("а\r\nб\r\nв\r\n"));
    EXPECT_EQ(text::withCrLf(QString()), QString());
}

TEST(Text, DateTexts) {
    EXPECT_EQ(text::dateText(QDate(2004, 3, 5)), QStringLiteral("2004-03-05"));
    EXPECT_EQ(text::dateTimeText(QDateTime(QDate(2004, 3, 5), QTime(7, 8, 9))),
              QStringLiteral("2004-03-05 07:08:09"));
    EXPECT_EQ(text::parseDateText(QStringLiteral("2004-03-15")), QDate(2004, 3, 15));
    // A time part after T or a space is accepted and dropped; a day-first dotted form and an empty
    // string give an invalid date.
    EXPECT_EQ(text::parseDateText(QStringLiteral("2004-03-15T10:00:00")), QDate(2004, 3, 15));
    EXPECT_EQ(text::parseDateText(QStringLiteral("2004-03-15 10:00:00")), QDate(2004, 3, 15));
    EXPECT_FALSE(text::parseDateText(QStringLiteral("15.03.2004")).isValid());
    EXPECT_FALSE(text::parseDateText(QString()).isValid());
}
