#pragma once

// Dictionary files of the tests' own, written by the project's record-store writer.

#include "protocoldata.h"
#include "recordfile.h"

#include <QString>

#include <utility>
#include <vector>

struct Word {
    const char* entry;
    int weight;
};

inline recordstore::TRecordContainer dictionaryOf(const std::vector<Word>& words) {
    recordstore::TRecordContainer c = recordstore::MakeVerificatorDictionaryData();
    for (const Word& w : words) {
        recordstore::TDataSetRecord& r = c.Lists.front().add();
        r.setInteger(u"ZakluchenieWordID", c.Lists.front().count());
        r.setText(u"ZakluchenieWord", QString::fromUtf8(w.entry));
        r.setInteger(u"ZakluchenieWordWeight", w.weight);
    }
    return c;
}

inline void writeDictionary(const QString& path, const std::vector<Word>& words) {
    recordstore::WriteRecordStoreFile(path, dictionaryOf(words));
}

// The words the register of the tests is judged by.
inline const std::vector<Word>& registerWords() {
    static const std::vector<Word> words{{"пять", 5}, {"три", 3},    {"семь", 7},
                                         {"два", 2},  {"девять", 9}, {"%рекоменд%", 0}};
    return words;
}
