#pragma once

#include <QString>

// The text LibreOffice reads out of a document (headless, with a profile of its own), or
// empty when it cannot read it.
QString ConvertToText(const QString& path);
