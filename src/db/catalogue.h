#pragma once

#include "statement.h"

#include <vector>

const std::vector<StatementDef>& statementCatalogue();

// Throws DbError for a name that is not in the catalogue.
const StatementDef& statementDef(QStringView name);
