/*
 * Checks how typed conclusion text is cut into sentence pieces, and how those pieces join a list
 * of conclusions without repeats.
 */
#include "conclusions.h"
#include "qtprint.h"

#include <gtest/gtest.h>

TEST(Conclusions, Splitting) {
    // As the cases show, a cut follows a full stop that has a blank after it ("ст. справа") or a
    // capital letter right after it, Latin or Cyrillic, Ё included ("р-ции.Культя", "см.Tumor"). A
    // full stop before a lowercase letter or a digit ("изменений.ещё", "0.5") stays inside its
    // piece. The blank goes with the next piece, trailing line breaks are dropped, and blank or
    // null text gives no pieces.
    const std::pair<QString, QStringList> cases[] = {
        {QStringLiteral("Эндобронхит. Рубцовый стеноз."),
         {QStringLiteral("Эндобронхит."), QStringLiteral(" Рубцовый стеноз.")}},
        {QStringLiteral("Состояние после р-ции.Культя б/о.\r\n\r\n"),
         {QStringLiteral("Состояние после р-ции."), QStringLiteral("Культя б/о.")}},
        {QStringLiteral("Стеноз 1 ст. справа. Норма"),
         {QStringLiteral("Стеноз 1 ст."), QStringLiteral(" справа."), QStringLiteral(" Норма")}},
        {QStringLiteral("Размер 0.5 см.Tumor"),
         {QStringLiteral("Размер 0.5 см."), QStringLiteral("Tumor")}},
        {QStringLiteral("без изменений.ещё"), {QStringLiteral("без изменений.ещё")}},
        {QStringLiteral("Ёлочкой. Ёж"), {QStringLiteral("Ёлочкой."), QStringLiteral(" Ёж")}},
        {QStringLiteral("   "), {}},
        {QString(), {}},
    };
    for (const auto& [typed, pieces] : cases)
        EXPECT_EQ(SplitConclusionText(typed), pieces) << typed.toStdString();
}

TEST(Conclusions, AddingPieces) {
    QStringList list = {QStringLiteral("А."), QStringLiteral("Б."), QStringLiteral("А.")};
    // An entry already there stays once; its later copies go.
    EXPECT_EQ(AddConclusionPieces(list, {QStringLiteral("А.")}), 0);
    EXPECT_EQ(list, (QStringList{QStringLiteral("А."), QStringLiteral("Б.")}));
    // Later pieces compare with their leading blank, so they are added again.
    const QStringList two = SplitConclusionText(QStringLiteral("В. Г."));
    // The first call adds "В." and " Г." (the latter stored as "Г."), returning 2. The second
    // finds "В." present, but " Г." still differs from the stored "Г.", so it returns 1.
    EXPECT_EQ(AddConclusionPieces(list, two), 2);
    EXPECT_EQ(AddConclusionPieces(list, two), 1);
    EXPECT_EQ(list, (QStringList{QStringLiteral("А."), QStringLiteral("Б."), QStringLiteral("В."),
                                 QStringLiteral("Г."), QStringLiteral("Г.")}));
    // Full stops and blanks alone are no conclusion.
    EXPECT_EQ(AddConclusionPieces(list, SplitConclusionText(QStringLiteral(". . ..."))), 0);
    EXPECT_EQ(list.size(), 5);
}
