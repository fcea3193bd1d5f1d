#pragma once

#include <QString>

class QTreeWidgetItem;

struct TProtocol;

// One listed patient of the tree.
struct TPatsient {
    int PatsientID = 0;
    bool Loaded = false;
    QTreeWidgetItem* node = nullptr;
    TProtocol* LatestProtocol = nullptr; // the template of a new protocol
    QString FIO, Pol, Karta;
    int PatsientGroupID = 0;
};

// One listed protocol of the tree.
struct TProtocol {
    int ProtocolID = 0;
    QTreeWidgetItem* node = nullptr;
    TPatsient* patsient = nullptr;
};
