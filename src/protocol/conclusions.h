#pragma once

#include <QString>
#include <QStringList>

// Cuts a typed conclusion into sentences: a full stop followed by a capital letter (Cyrillic
// or Latin) or a blank ends one. Pieces keep their leading blanks; an empty text gives none.
QStringList SplitConclusionText(const QString& typed);

// What "Добавить" does to a conclusion list: for each piece, later copies of an equal entry
// go, and a piece with no equal entry is appended without its leading blanks. Returns how
// many pieces were appended.
int AddConclusionPieces(QStringList& list, const QStringList& pieces);
