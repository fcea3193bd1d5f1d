#pragma once

#include <QString>

#include <memory>
#include <vector>

struct TPatsient;

// One listed protocol of the tree.
struct TProtocol {
    int ProtocolID = 0;
    int Nomer = 0, Year = 0;
    bool Printed = false;
    TPatsient* patsient = nullptr;
};

// One listed patient of the tree, with his protocols of the study type once they were read.
struct TPatsient {
    int PatsientID = 0;
    QString FIO, Pol, Karta;
    int PatsientGroupID = 0;
    bool Loaded = false;
    std::vector<std::unique_ptr<TProtocol>> protocols;
    TProtocol* LatestProtocol = nullptr; // the template of a new protocol
    int row = 0;                         // among the tree's patients
};
