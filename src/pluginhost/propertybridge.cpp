/*
 * Finds host objects by name and converts their Qt properties to and from the two kinds of value
 * plug-ins exchange: int and string. Lookup goes through the meta-object system, so only declared
 * properties are visible, matched ignoring case.
 */
#include "propertybridge.h"

#include "componenttext.h"

#include <QMetaProperty>
#include <QObject>
#include <QWidget>

#include <limits>

namespace {

// Returns the first declared property whose name matches ignoring case, inherited ones included,
// or an invalid QMetaProperty when none does.
QMetaProperty findProperty(const QObject* o, const QString& name) {
    const QMetaObject* meta = o->metaObject();
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty p = meta->property(i);
        if (QString::fromLatin1(p.name()).compare(name, Qt::CaseInsensitive) == 0)
            return p;
    }
    return QMetaProperty();
}

bool isInteger(const QMetaProperty& p) {
    if (p.isEnumType())
        return true;
    switch (p.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

// Each level checks all direct children by name before descending, so a matching child beats a
// deeper match under an earlier sibling. Excluded windows are neither matched nor searched.
QObject* findBelow(QObject* root, const QString& name, bool intoWindows) {
    QObjectList children = root->children();
    if (!intoWindows)
        children.removeIf(
            [](QObject* c) { return c->isWidgetType() && static_cast<QWidget*>(c)->isWindow(); });
    for (QObject* c : children)
        if (c->objectName().compare(name, Qt::CaseInsensitive) == 0)
            return c;
    for (QObject* c : children)
        if (QObject* found = findBelow(c, name, intoWindows))
            return found;
    return nullptr;
}

} // namespace

QObject* FindComponent(const QList<QObject*>& roots, const QString& name, bool intoWindows) {
    if (name.isEmpty())
        return nullptr;
    // The roots themselves are checked before anything below any of them, so a later root whose
    // own name matches wins over a descendant of the first.
    for (QObject* root : roots)
        if (root && root->objectName().compare(name, Qt::CaseInsensitive) == 0)
            return root;
    for (QObject* root : roots)
        if (root)
            if (QObject* found = findBelow(root, name, intoWindows))
                return found;
    return nullptr;
}

QVariant ReadProperty(QObject* component, const QString& property) {
    if (!component || property.isEmpty())
        return QVariant();
    const QMetaProperty p = findProperty(component, property);
    if (!p.isValid() || !p.isReadable())
        return QVariant();
    const QVariant v = p.read(component);
    if (isInteger(p)) {
        const qlonglong n = p.isEnumType() ? v.toInt() : v.toLongLong();
        // Out-of-range values become invalid rather than truncated: a 64-bit value of 3000000000
        // exceeds the int maximum and gives an empty QVariant. Booleans arrive as 0 or 1.
        if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
            return QVariant();
        return QVariant(int(n));
    }
    if (p.metaType().id() == QMetaType::QString)
        return QVariant(v.toString());
    if (p.metaType().flags() & QMetaType::PointerToQObject) {
        QObject* o = v.value<QObject*>();
        return o ? QVariant(WriteComponentText(o)) : QVariant();
    }
    return QVariant();
}

bool WriteProperty(QObject* component, const QString& property, const QString& value) {
    // A missing component, a missing property or no write access counts as success, so only a bad
    // integer text is reported as a failure.
    if (!component || property.isEmpty())
        return true;
    const QMetaProperty p = findProperty(component, property);
    if (!p.isValid() || !p.isWritable())
        return true;
    if (isInteger(p)) {
        bool ok = false;
        // Surrounding spaces are ignored, so " 7 " writes 7, and any non-zero number sets a
        // Boolean property to true.
        const int n = value.trimmed().toInt(&ok);
        if (!ok)
            return false;
        p.write(component, p.metaType().id() == QMetaType::Bool ? QVariant(n != 0) : QVariant(n));
        return true;
    }
    // Properties of other types are skipped, and the call still returns true.
    if (p.metaType().id() == QMetaType::QString)
        p.write(component, value);
    return true;
}
