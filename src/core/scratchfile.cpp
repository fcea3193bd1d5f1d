/*
 * Keeps bytes in a temporary file with no name. append collects them in memory and writes them out
 * once the buffer reaches one mebibyte. read first writes out what is still buffered, then reads
 * at any offset without moving the file position. Every failure throws std::runtime_error naming
 * the folder and the system's reason.
 */
#include "scratchfile.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

[[noreturn]] void fail(const char* what, const QString& folder) {
    throw std::runtime_error(
        QStringLiteral("%1 в папке %2: %3")
            .arg(QString::fromUtf8(what), folder, QString::fromLocal8Bit(std::strerror(errno)))
            .toStdString());
}

constexpr qsizetype kBuffer = 1 << 20;

} // namespace

ScratchFile::ScratchFile(const QString& folder) : m_folder(folder) {
    QByteArray name = QFile::encodeName(folder) + "/.kalvero-scratch-XXXXXX";
    m_fd = ::mkstemp(name.data()); // 0600
    if (m_fd < 0)
        fail("Невозможно создать временный файл", m_folder);
    ::unlink(name.constData());
}

ScratchFile::~ScratchFile() {
    ::close(m_fd);
}

void ScratchFile::flush() {
    for (qsizetype done = 0; done < m_buffer.size();) {
        const ssize_t n =
            ::write(m_fd, m_buffer.constData() + done, size_t(m_buffer.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns zero bytes counts as a failure, so the loop cannot spin forever.
        if (n <= 0)
            fail("Невозможно записать временный файл", m_folder);
        done += n;
    }
    m_buffer.resize(0);
}

void ScratchFile::append(QByteArrayView bytes) {
    m_buffer.append(bytes);
    // m_size counts buffered bytes too, so size() includes what is not yet in the file.
    m_size += bytes.size();
    if (m_buffer.size() >= kBuffer)
        flush();
}

void ScratchFile::read(qint64 offset, qint64 length, QByteArray& into) {
    flush();
    into.resize(length);
    for (qint64 done = 0; done < length;) {
        const ssize_t n = ::pread(m_fd, into.data() + done, size_t(length - done), offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        // Reading past the end returns zero bytes and therefore throws.
        if (n <= 0)
            fail("Невозможно прочитать временный файл", m_folder);
        done += n;
    }
}
