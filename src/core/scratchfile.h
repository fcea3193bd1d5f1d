#pragma once

#include <QByteArray>
#include <QString>

// A file of no name in a folder, for bytes that must wait before they go where they belong:
// it is gone when closed, whatever ends the process, and holds patient data no one else can
// open. Failures throw std::runtime_error saying why, in Russian.
class ScratchFile {
public:
    explicit ScratchFile(const QString& folder);
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    void append(QByteArrayView bytes);
    qint64 size() const { return m_size; }

    // `length` bytes from `offset` into `into`, which keeps its memory for the next read.
    void read(qint64 offset, qint64 length, QByteArray& into);

private:
    void flush();
    QString m_folder;
    int m_fd = -1;
    qint64 m_size = 0;
    QByteArray m_buffer;
};
