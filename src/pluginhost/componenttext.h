#pragma once

#include <QString>
#include <QStringList>

class QObject;

// The text form of a component's stored state, as plug-ins receive an object-valued
// property: "object Name: TClass", its properties, a list's items as Items.Strings, "end".
QString WriteComponentText(const QObject* component);

// The items of the first Items.Strings list of a component text, in order.
QStringList ParseComponentItems(const QString& text);

// A text as a component-text literal: printable ASCII between quotes (a quote doubled),
// every other character as #code.
QString ComponentTextLiteral(const QString& value);
