/*
 * Implements the plug-in's side of the host contract around a single LibraryState that holds what
 * the host handed over. The helpers turn the host's C callbacks and sink structures into Qt
 * values. AddAction sends a glyph from the plug-in's table to the host and keeps the name the host
 * returns, together with the handler, for Execute. The property helpers call the stored
 * getProperty and setProperty. hostService checks the size the host reported before it touches a
 * service that was appended to KvHostServices later.
 */
#include "moduleframe.h"

#include "componenttext.h"
#include "programfolders.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <dlfcn.h>

namespace kvframe {

// A function-local static: it is built on first use and shared by every entry point and helper.
LibraryState& State() {
    static LibraryState state;
    return state;
}

namespace {

// Replaces the target text, so only the last value the callee sets is kept.
void collectText(void* context, const char* utf8, int32_t length) {
    *static_cast<QString*>(context) = QString::fromUtf8(utf8, length);
}

// The integer and UTF-16 kinds become int and QString. An empty or unknown kind, or a string kind
// with a null pointer, becomes an invalid QVariant. The string is read by its length, so it does
// not need to end in NUL.
void collectVariant(void* context, const KvVariant* v) {
    auto* out = static_cast<QVariant*>(context);
    if (!v || v->type == KV_EMPTY)
        *out = QVariant();
    else if (v->type == KV_INT32)
        *out = QVariant(int(v->integer));
    else if (v->type == KV_STRING && v->string)
        *out =
            QVariant(QString::fromUtf16(reinterpret_cast<const char16_t*>(v->string), v->length));
    else
        *out = QVariant();
}

} // namespace

void TLocalObject::AddAction(const QString& caption, int glyphIndex,
                             std::function<void()> handler) {
    const PluginTable& table = PluginDefinition();
    // An index outside the table gives a blank image, which is made transparent below; a table
    // glyph is converted to byte-order RGBA first.
    QImage glyph = glyphIndex >= 0 && glyphIndex < int(table.glyphs.size())
                       ? table.glyphs[glyphIndex].convertToFormat(QImage::Format_RGBA8888)
                       : QImage(16, 16, QImage::Format_RGBA8888);
    if (glyphIndex < 0 || glyphIndex >= int(table.glyphs.size()))
        glyph.fill(Qt::transparent);
    glyph = glyph.scaled(16, 16);
    QByteArray rgba;
    // Copies exactly 64 bytes of each of the 16 rows, so the buffer is the packed 1024-byte layout
    // KvGlyph describes, whatever the image's line stride.
    for (int y = 0; y < 16; ++y)
        rgba.append(reinterpret_cast<const char*>(glyph.constScanLine(y)), 16 * 4);
    const KvGlyph g{16, 16, reinterpret_cast<const uint8_t*>(rgba.constData())};
    QString name;
    const KvTextOut out{&name, collectText};
    const QByteArray captionUtf8 = caption.toUtf8();
    const QByteArray file = table.libraryFileName.toUtf8();
    // The action is kept only when the host accepted it and set its name; otherwise PluginError is
    // thrown and the list stays unchanged.
    if (!addAction || addAction(&out, captionUtf8.constData(), &g, file.constData()) != KV_OK)
        throw PluginError(QStringLiteral("Действие не добавлено: ") + caption);
    LocalActionList.push_back({name, std::move(handler)});
}

QVariant GetHostProperty(const QString& component, const QString& property) {
    QVariant value;
    KvVariant scratch{KV_EMPTY, 0, nullptr, 0}; // the reserved slot
    const KvVariantOut out{&value, collectVariant};
    // Without a getter the result stays an invalid QVariant.
    if (State().getProperty)
        State().getProperty(&scratch, reinterpret_cast<const uint16_t*>(component.utf16()),
                            reinterpret_cast<const uint16_t*>(property.utf16()), &out);
    return value;
}

QString HostText(const QString& component, const QString& property) {
    const QVariant v = GetHostProperty(component, property);
    // An int or empty value reads as empty text.
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

int HostInteger(const QString& component, const QString& property) {
    const QVariant v = GetHostProperty(component, property);
    // An empty or text value throws instead of reading as 0.
    if (v.typeId() != QMetaType::Int)
        throw PluginError(
            QStringLiteral("Свойство %1.%2 не является целым").arg(component, property));
    return v.toInt();
}

void SetHostProperty(const QString& component, const QString& property, const QString& value) {
    KvVariant scratch{KV_EMPTY, 0, nullptr, 0};
    // A host that gave no setter is treated the same as one that refused the value.
    if (!State().setProperty ||
        State().setProperty(&scratch, reinterpret_cast<const uint16_t*>(component.utf16()),
                            reinterpret_cast<const uint16_t*>(property.utf16()),
                            reinterpret_cast<const uint16_t*>(value.utf16())) != KV_OK)
        throw PluginError(
            QStringLiteral("Значение \"%1\" не подходит свойству %2").arg(value, property));
}

QStringList HostItems(const QString& component, const QString& property) {
    return ParseComponentItems(HostText(component, property));
}

QWidget* MainWindow() {
    const KvHostServices* h = State().services;
    return h ? static_cast<QWidget*>(h->main_window) : nullptr;
}

namespace {

// The host's service `member`, when the structure it handed over holds it.
template <typename Member> Member hostService(Member KvHostServices::*member, size_t offset) {
    const KvHostServices* h = State().services;
    // For example, a host whose size equals KV_HOST_SERVICES_FIRST_SIZE gets nullptr for
    // send_to_archive, because that member's offset plus its size reaches past the reported size.
    if (!h || size_t(h->size) < offset + sizeof(Member))
        return nullptr;
    return h->*member;
}

} // namespace

bool SendToArchive(int protocolID, QWidget* parent) {
    const auto send =
        hostService(&KvHostServices::send_to_archive, offsetof(KvHostServices, send_to_archive));
    return send && send(protocolID, parent) == KV_OK;
}

std::optional<QStringList> ArchivedPictures(int protocolID) {
    const auto held = hostService(&KvHostServices::archived_pictures,
                                  offsetof(KvHostServices, archived_pictures));
    QString keys;
    const KvTextOut out{&keys, [](void* context, const char* utf8, int32_t length) {
                            *static_cast<QString*>(context) = QString::fromUtf8(utf8, length);
                        }};
    if (!held || held(protocolID, &out) != KV_OK)
        return std::nullopt;
    // Empty lines are dropped. An archive holding nothing gives an empty list, while nullopt means
    // no archive or a failed call.
    return keys.split(u'\n', Qt::SkipEmptyParts);
}

QString LibraryFolder() {
    Dl_info info{};
    // dladdr on one of this library's own functions gives the library's path. If the lookup fails,
    // the executable's folder is used instead.
    if (dladdr(reinterpret_cast<void*>(&LibraryFolder), &info) && info.dli_fname)
        return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
    return QCoreApplication::applicationDirPath();
}

QString DataFolder() {
    // The host's executable says how the program is laid out; the folder a library is loaded
    // from (a test's program folder) holds the databases unless the program is installed.
    const ProgramFolders folders = programFolders(QCoreApplication::applicationDirPath());
    return folders.installed ? folders.data : LibraryFolder();
}

int HostVersion() {
    const KvHostServices* h = State().services;
    return h ? h->host_version : 0;
}

QString OrganizatsiaOf(const QString& patsientFilter) {
    const QString key = QStringLiteral("OrganizatsiaID=");
    const qsizetype at = patsientFilter.indexOf(key);
    if (at < 0)
        return QString();
    const qsizetype from = at + key.size();
    const qsizetype blank = patsientFilter.indexOf(u' ', from);
    // For example, "PatsientID=5 OrganizatsiaID=12 Pol=M" gives "12"; with no blank after the key,
    // the rest of the text is taken.
    return patsientFilter.mid(from, blank < 0 ? -1 : blank - from);
}

} // namespace kvframe
