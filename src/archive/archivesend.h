#pragma once

#include "archive.h"
#include "documentpictures.h"

#include <functional>
#include <vector>

class QWidget;
class TKalveroDataModule;

// Where the pictures of a protocol come from: the plug-ins, through the host. `why` says why
// there are none when they cannot be had.
using ArchivePicturesSource =
    std::function<std::vector<ProtocolPicture>(int protocolID, int patientID, QString* why)>;

// One sending of a protocol to the image archive: its pictures and its document as the print
// window prints it. `prepare` and `record` use the database and run on its thread; `send`
// touches none and may run on any.
class ArchiveSending {
public:
    ArchiveSending(TKalveroDataModule& dm, const DicomSettings& settings, int protocolID);

    // Reads the study's facts and the pictures; noPictures() then says why there are none
    // when they could not be read.
    void read(const ArchivePicturesSource& pictures);
    // Makes the document and gives every object its identifiers. Only what the archive does
    // not hold yet is left to send, unless `again`.
    void prepare(const PictureLayout& layout, bool again);
    void send(const std::function<void(int done)>& progress = {});
    void record();

    const std::vector<ArchiveObject>& objects() const { return m_objects; }
    // The protocol's document as printed to the PDF (HTML).
    const QString& document() const { return m_document; }
    // Why the protocol goes without pictures, when it does.
    const QString& noPictures() const { return m_noPictures; }
    bool allStored() const;
    // What happened, in Russian, for the user.
    QString summary() const;

private:
    TKalveroDataModule& m_dm;
    DicomSettings m_settings;
    int m_protocolID;
    ArchiveStudy m_study;
    std::vector<ProtocolPicture> m_pictures;
    std::vector<ArchiveObject> m_objects;
    QString m_noPictures;
    QString m_document;
};

// "Отправить в архив" for the stored protocol: sends on a thread of its own while a progress
// window shows, keeps the outcome and tells the user. Asks before sending a document whose
// pictures could not be read (it would stay in the archive so), and, when the archive holds
// everything, whether to send it again.
void SendProtocolToArchive(QWidget* parent, TKalveroDataModule& dm, const DicomSettings& settings,
                           int protocolID, const ArchivePicturesSource& pictures,
                           const PictureLayout& layout);
