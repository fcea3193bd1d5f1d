#pragma once

#include "settingsstore.h"

#include <QMarginsF>
#include <QPageLayout>
#include <QString>
#include <QStringList>

class QPrinter;
class QTextDocument;

// The page setup of the print window: orientation, header and footer codes, margins in inches.
struct PageSetup {
    QPageLayout::Orientation orientation = QPageLayout::Portrait;
    QString header = SettingsStore::kDefaultHeader;
    QString footer = SettingsStore::kDefaultFooter;
    QMarginsF marginsInches{0.75, 0.75, 0.75, 0.75};
};

// Reads the stored page setup; with `writeDefaults`, a setup that was never stored is stored
// with the defaults first, as the browser does the first time it prints.
PageSetup LoadPageSetup(bool writeDefaults);

// A header or footer code expanded for one page: left, centre and right texts. Understands
// &w (title), &u (address), &d and &D (short and long date), &t and &T (time), &p and &P
// (page and pages), &b (next alignment) and && (an ampersand).
QStringList ExpandPageCodes(const QString& code, const QString& title, const QString& address,
                            int page, int pages);

// Prints `document` page by page with the setup's margins, header and footer, in the
// printer's orientation (the user may have turned it in the print dialog). `address` stands
// for &u: the print window's documents are temporary files, whose path means nothing on paper.
void PrintDocument(const QTextDocument& document, QPrinter& printer, const PageSetup& setup,
                   const QString& title, const QString& address);
