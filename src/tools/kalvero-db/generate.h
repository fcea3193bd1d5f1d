#pragma once

#include <QString>

// Fills an initialised database with a realistic department history: patients with Russian
// names, protocols over many years and study types, conclusions from a vocabulary with
// repeats, physicians, wards, referral results, some printed and some not. The same seed
// gives the same database. Throws DbError.
struct GenerateOptions {
    int patients = 1000;
    int protocols = 2000;
    quint32 seed = 1;
    // Without it a database that holds patients, or any on a server, is refused untouched.
    bool replace = false;
};

QString GenerateDepartment(const QString& connectionString, const GenerateOptions& options);
