#pragma once

#include <QList>
#include <QString>
#include <QVariant>

class QObject;

// Published properties of the host's components, by component and property name (both
// compared ignoring case).

// The first object named `name` at or below `roots`, depth first. With `intoWindows` false
// the search does not enter other windows below a root.
QObject* FindComponent(const QList<QObject*>& roots, const QString& name, bool intoWindows);

// A property's value as a plug-in sees it: an int for integers, enumerations and Booleans;
// a string for texts and for components (their text form); invalid for anything else.
QVariant ReadProperty(QObject* component, const QString& property);

// Writes a property from its text; false when the text does not fit an integer property.
// Properties of other kinds are left alone.
bool WriteProperty(QObject* component, const QString& property, const QString& value);
