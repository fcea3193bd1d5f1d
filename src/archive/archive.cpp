/*
 * Turns a protocol's study facts, camera JPEGs and PDF document into DICOM datasets and stores
 * them with an image archive. readJpegFrame parses a JPEG only as far as its frame header.
 * ArchivePictureProblem uses that header to refuse whatever cannot travel unchanged as JPEG
 * Baseline, and pictureInstance uses it to fill the image attributes. putStudy and putObject write
 * the attributes each instance shares; pictureInstance and reportInstance add those of a VL
 * Endoscopic Image and an Encapsulated PDF. SendArchiveObjects checks the pictures first, then
 * opens one association for the rest and writes each object's outcome back into it.
 */
#include "archive.h"

#include "dicomassociation.h"

#include <QCryptographicHash>

#include <dcmtk/config/osconfig.h> // first, as the toolkit requires

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <memory>
#include <optional>

namespace {

// What a JPEG's frame header says.
struct JpegFrame {
    int marker = 0; // 0xC0 baseline, 0xC1 extended, 0xC2 progressive, ...
    // Taken straight from the frame header: precision is the bits per sample, and height comes
    // before width, as the header orders them; all stay zero until a header is found.
    int precision = 0, width = 0, height = 0, components = 0;
    bool adobeRgb = false; // an Adobe marker that says the colours are not transformed
};

// Walks the markers up to the first frame header; nothing when the bytes are no JPEG.
std::optional<JpegFrame> readJpegFrame(const QByteArray& bytes) {
    // Read as unsigned so that marker and length bytes above 0x7F compare and shift correctly.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    // A JPEG begins with the start-of-image marker FF D8; fewer than four bytes cannot hold that
    // marker and one segment header.
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8)
        return std::nullopt;
    JpegFrame frame;
    // `at` always points at the FF of the next marker; each pass needs the two marker bytes and
    // the two length bytes, hence at + 4 <= n.
    qsizetype at = 2;
    while (at + 4 <= n) {
        if (p[at] != 0xFF)
            return std::nullopt;
        const int marker = p[at + 1];
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        // The big-endian length counts itself but not the marker, so a segment spans 2 + length
        // bytes from `at`. For example, FF E0 00 10 gives length 16 and the next marker 18 bytes
        // on. A length under 2, or one past the end, rejects the file.
        const int length = p[at + 2] << 8 | p[at + 3];
        if (length < 2 || at + 2 + length > n)
            return std::nullopt;
        const unsigned char* segment = p + at + 4;
        // An Adobe segment of at least 14 length bytes holds five bytes of name, then version and
        // flags, then the transform byte at offset 11, which is zero when the colours are stored
        // as they are.
        if (marker == 0xEE && length >= 14 && std::equal(segment, segment + 5, "Adobe"))
            frame.adobeRgb = segment[11] == 0;
        // Frame headers run from C0 to CF except C4, C8 and CC, which share the range but are
        // other segments. The first frame header ends the walk, so an Adobe segment after it is
        // not seen.
        const bool sof =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof) {
            // The header needs precision, height, width and component count, then three bytes per
            // component; for example, three components need a length of at least 17.
            if (length < 8)
                return std::nullopt;
            frame.marker = marker;
            frame.precision = segment[0];
            frame.height = segment[1] << 8 | segment[2];
            frame.width = segment[3] << 8 | segment[4];
            frame.components = segment[5];
            if (length < 8 + 3 * frame.components)
                return std::nullopt;
            return frame;
        }
        at += 2 + length;
    }
    return std::nullopt;
}

// A value of the VRs that hold one text: the backslash separates values there.
std::string oneValue(const QString& text, int maxLength) {
    // simplified() folds runs of white space into one space and trims the ends. A backslash would
    // split the text into several values, so it becomes a slash: A\B goes as A/B. The cut to
    // maxLength counts characters after that.
    QString t = text.simplified();
    t.replace(u'\\', u'/');
    return t.left(maxLength).toStdString();
}

// "Фамилия Имя Отчество" (or a physician's "Иванов И.И.") as a person name.
std::string personName(const QString& name) {
    // Backslash, caret and equals sign separate values, name components and name groups in a
    // person name, so none may stay inside a part: the first becomes a slash, the others spaces.
    QString n = name.simplified();
    n.replace(u'\\', u'/').replace(u'^', u' ').replace(u'=', u' ');
    QStringList parts = n.split(u' ', Qt::SkipEmptyParts);
    // Family, given and middle name fill the first three components, and every word past the third
    // joins the third: "A B C D" becomes A^B^C D, "A B." becomes A^B., and an empty name gives an
    // empty string.
    if (parts.size() > 3)
        parts = {parts[0], parts[1], parts.mid(2).join(u' ')};
    return parts.join(u'^').left(64).toStdString();
}

// An invalid date gives an empty string, so the attribute is written with no value rather than
// left out.
std::string daString(const QDate& d) {
    return d.isValid() ? d.toString(QStringLiteral("yyyyMMdd")).toStdString() : std::string();
}

// Hours, minutes and seconds without fractions; an invalid time gives an empty string.
std::string tmString(const QTime& t) {
    return t.isValid() ? t.toString(QStringLiteral("HHmmss")).toStdString() : std::string();
}

void put(DcmDataset& ds, const DcmTagKey& tag, const std::string& value) {
    ds.putAndInsertString(tag, value.c_str());
}

void putStudy(DcmDataset& ds, const DicomSettings& settings, const ArchiveStudy& s) {
    // ISO_IR 192 declares UTF-8, which is what toStdString produces for every text below, Cyrillic
    // names included.
    put(ds, DCM_SpecificCharacterSet, "ISO_IR 192");
    put(ds, DCM_PatientName, personName(s.patientName));
    put(ds, DCM_PatientID, oneValue(s.patientID, 64));
    if (!s.issuerOfPatientID.isEmpty())
        put(ds, DCM_IssuerOfPatientID, oneValue(s.issuerOfPatientID, 64));
    put(ds, DCM_PatientBirthDate, daString(s.birthDate));
    // The register's Cyrillic letters for male and female map to M and F; anything else, empty
    // included, writes an empty sex.
    put(ds, DCM_PatientSex, s.sex == u"М" ? "M" : s.sex == u"Ж" ? "F" : "");
    put(ds, DCM_StudyInstanceUID, s.studyInstanceUID.toStdString());
    put(ds, DCM_StudyDate, daString(s.studyDate));
    put(ds, DCM_StudyTime, ""); // a protocol keeps the day only
    // Accession number and study ID are cut to 16 characters, the descriptive texts to 64 and the
    // station name to 16.
    put(ds, DCM_AccessionNumber, oneValue(s.accessionNumber, 16));
    put(ds, DCM_StudyID, oneValue(s.studyID, 16));
    put(ds, DCM_StudyDescription, oneValue(s.studyDescription, 64));
    put(ds, DCM_ReferringPhysicianName, personName(s.referringPhysician));
    QStringList physicians;
    for (const QString& p : s.physicians)
        physicians << QString::fromStdString(personName(p));
    // Each physician becomes one value; personName has removed every backslash from the names, so
    // the joining backslash is the only separator. No physicians write an empty element.
    put(ds, DCM_PerformingPhysicianName, physicians.join(u'\\').toStdString());
    put(ds, DCM_Manufacturer, "Kalvero");
    put(ds, DCM_InstitutionName, oneValue(s.institution, 64));
    put(ds, DCM_InstitutionalDepartmentName, oneValue(s.department, 64));
    put(ds, DCM_StationName, oneValue(settings.stationName, 16));
}

// The SOP class and modality come from the caller; the UIDs and numbers are those
// PlanArchiveObjects gave the object, and the numbers are written as decimal text.
void putObject(DcmDataset& ds, const char* sopClass, const char* modality, const ArchiveObject& o) {
    put(ds, DCM_SOPClassUID, sopClass);
    put(ds, DCM_SOPInstanceUID, o.instanceUID.toStdString());
    put(ds, DCM_Modality, modality);
    put(ds, DCM_SeriesInstanceUID, o.seriesUID.toStdString());
    put(ds, DCM_SeriesNumber, std::to_string(o.seriesNumber));
    put(ds, DCM_InstanceNumber, std::to_string(o.instanceNumber));
}

// A VL Endoscopic Image whose pixel data is the JPEG file itself, one frame.
std::unique_ptr<DcmDataset> pictureInstance(const DicomSettings& settings,
                                            const ArchiveStudy& study, const ArchiveObject& o,
                                            const JpegFrame& frame) {
    auto ds = std::make_unique<DcmDataset>();
    putStudy(*ds, settings, study);
    putObject(*ds, UID_VLEndoscopicImageStorage, "ES", o);
    // No content date or time: the pictures of a protocol are not a timed series, and the
    // protocol keeps the day only.
    put(*ds, DCM_ImageType, "ORIGINAL\\PRIMARY");
    put(*ds, DCM_PatientOrientation, "");
    ds->insertEmptyElement(DCM_AcquisitionContextSequence);
    ds->insertEmptyElement(DCM_AnatomicRegionSequence);
    if (!o.caption.isEmpty())
        put(*ds, DCM_ImageComments, o.caption.left(10240).toStdString());
    // The bytes are the camera's JPEG, compressed with loss, so the instance says so and names the
    // JPEG standard as the method.
    put(*ds, DCM_LossyImageCompression, "01");
    put(*ds, DCM_LossyImageCompressionMethod, "ISO_10918_1");
    // Samples, rows and columns come from the frame header. ArchivePictureProblem has already
    // limited components to 1 or 3, precision to 8 bits and sizes to above zero, so the 16-bit
    // casts and the fixed 8-bit depth hold.
    ds->putAndInsertUint16(DCM_SamplesPerPixel, Uint16(frame.components));
    // A VL image compressed with loss names its colours YBR_FULL_422 whatever the sampling.
    put(*ds, DCM_PhotometricInterpretation,
        frame.components == 1 ? "MONOCHROME2"
        : frame.adobeRgb      ? "RGB"
                              : "YBR_FULL_422");
    // Planar configuration applies only to colour; 0 says the samples interleave pixel by pixel.
    if (frame.components == 3)
        ds->putAndInsertUint16(DCM_PlanarConfiguration, 0);
    ds->putAndInsertUint16(DCM_Rows, Uint16(frame.height));
    ds->putAndInsertUint16(DCM_Columns, Uint16(frame.width));
    ds->putAndInsertUint16(DCM_BitsAllocated, 8);
    ds->putAndInsertUint16(DCM_BitsStored, 8);
    ds->putAndInsertUint16(DCM_HighBit, 7);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 0);

    auto* sequence = new DcmPixelSequence(DCM_PixelSequenceTag);
    sequence->insert(new DcmPixelItem(DCM_PixelItemTag)); // the empty offset table
    DcmOffsetList offsets;
    QByteArray bytes = o.bytes; // the toolkit's call takes a writable buffer
    // Stores the whole JPEG as the one frame; the 0 sets no limit on the fragment size.
    sequence->storeCompressedFrame(offsets, reinterpret_cast<Uint8*>(bytes.data()),
                                   Uint32(bytes.size()), 0);
    auto* pixels = new DcmPixelData(DCM_PixelData);
    // Gives the sequence to the pixel element as its JPEG Baseline representation, which must
    // match the transfer syntax that the store call asks for; the dataset then owns the element
    // and, through it, the sequence.
    pixels->putOriginalRepresentation(EXS_JPEGProcess1, nullptr, sequence);
    ds->insert(pixels);
    return ds;
}

// An Encapsulated PDF holding the protocol's document.
std::unique_ptr<DcmDataset> reportInstance(const DicomSettings& settings, const ArchiveStudy& study,
                                           const ArchiveObject& o) {
    auto ds = std::make_unique<DcmDataset>();
    putStudy(*ds, settings, study);
    putObject(*ds, UID_EncapsulatedPDFStorage, "DOC", o);
    // A document's content date and time are when it was made into an instance, which happens at
    // each sending; the acquisition date and time is written empty.
    const QDateTime now = QDateTime::currentDateTime();
    put(*ds, DCM_ContentDate, daString(now.date()));
    put(*ds, DCM_ContentTime, tmString(now.time()));
    put(*ds, DCM_AcquisitionDateTime, "");
    // The PDF's text carries the patient's facts, hence burned-in annotation YES.
    put(*ds, DCM_ConversionType, "WSD");
    put(*ds, DCM_BurnedInAnnotation, "YES");
    put(*ds, DCM_DocumentTitle, oneValue(o.caption, 64));
    ds->insertEmptyElement(DCM_ConceptNameCodeSequence);
    QStringList readers;
    for (const QString& p : study.physicians)
        readers << QString::fromStdString(personName(p));
    put(*ds, DCM_NameOfPhysiciansReadingStudy, readers.join(u'\\').toStdString());
    put(*ds, DCM_MIMETypeOfEncapsulatedDocument, "application/pdf");
    // The PDF goes byte for byte, and the length element holds the same byte count.
    ds->putAndInsertUint8Array(DCM_EncapsulatedDocument,
                               reinterpret_cast<const Uint8*>(o.bytes.constData()),
                               unsigned(o.bytes.size()));
    ds->putAndInsertUint32(DCM_EncapsulatedDocumentLength, Uint32(o.bytes.size()));
    return ds;
}

} // namespace

// Lower-case hex, always 64 characters; equal bytes always give equal keys, which is how
// PlanArchiveObjects recognises a picture or document it has filed before.
QString ArchiveKey(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The first check that fails gives the reason, in Russian, for the user; an empty string means the
// picture may go.
QString ArchivePictureProblem(const QByteArray& bytes) {
    const std::optional<JpegFrame> frame = readJpegFrame(bytes);
    if (!frame)
        return QStringLiteral("это не файл JPEG");
    // Only a baseline frame (C0) with 8-bit samples passes. The reason names progressive for C2,
    // lossless for C3, and otherwise the precision and the marker in two lower-case hex digits: an
    // extended 12-bit frame gives "12 бит, маркер 0xc1".
    if (frame->marker != 0xC0 || frame->precision != 8)
        return QStringLiteral("это JPEG не базового формата (%1), архив получает только "
                              "базовый JPEG, без перекодирования")
            .arg(frame->marker == 0xC2   ? QStringLiteral("прогрессивный")
                 : frame->marker == 0xC3 ? QStringLiteral("без потерь")
                                         : QStringLiteral("%1 бит, маркер 0x%2")
                                               .arg(frame->precision)
                                               .arg(frame->marker, 2, 16, QChar(u'0')));
    // One component is grey and three are colour; any other count, such as four, is refused.
    if (frame->components != 1 && frame->components != 3)
        return QStringLiteral("JPEG с %1 цветовыми каналами (CMYK) не может быть передан в DICOM")
            .arg(frame->components);
    if (frame->width <= 0 || frame->height <= 0)
        return QStringLiteral("в заголовке JPEG нет размеров снимка");
    return {};
}

void SendArchiveObjects(const DicomSettings& settings, const ArchiveStudy& study,
                        std::vector<ArchiveObject>& objects,
                        const std::function<void(int done)>& progress) {
    QuietDicomLog();
    std::vector<ArchiveObject*> pending;
    int done = 0;
    for (ArchiveObject& o : objects) {
        // Every call starts each object afresh, so a second sending of the same vector keeps no
        // earlier success.
        o.stored = o.refused = false;
        // Failing pictures are refused here, before any use of the network, and count towards
        // progress at once; reports are never checked.
        if (o.kind == ArchiveKind::Picture) {
            const QString problem = ArchivePictureProblem(o.bytes);
            if (!problem.isEmpty()) {
                o.refused = true;
                o.failure =
                    QStringLiteral("Снимок «%1» не отправлен: %2.")
                        .arg(o.caption.isEmpty() ? QStringLiteral("без подписи") : o.caption,
                             problem);
                if (progress)
                    progress(++done);
                continue;
            }
        }
        pending.push_back(&o);
    }
    // When every object was refused, no association is opened.
    if (pending.empty())
        return;
    try {
        // One presentation context per SOP class: the pictures only in JPEG Baseline, since their
        // bytes go unchanged, and the PDF in explicit or implicit VR little endian.
        DicomAssociation association(
            settings.archive, settings.callingAE(),
            std::vector<DicomContext>{
                {UID_VLEndoscopicImageStorage, {UID_JPEGProcess1TransferSyntax}},
                {UID_EncapsulatedPDFStorage,
                 {UID_LittleEndianExplicitTransferSyntax, UID_LittleEndianImplicitTransferSyntax}}},
            settings.timeoutSeconds);
        QString lost; // why the association ended: the rest cannot go either
        for (ArchiveObject* o : pending) {
            // Once the association is broken, no further store is tried: each remaining object
            // gets the reason of the last failure and still counts towards progress.
            if (association.broken()) {
                o->failure = lost;
            } else {
                try {
                    if (o->kind == ArchiveKind::Picture) {
                        // The frame is there, because only pictures that passed
                        // ArchivePictureProblem are pending.
                        auto ds = pictureInstance(settings, study, *o, *readJpegFrame(o->bytes));
                        association.store(*ds, UID_JPEGProcess1TransferSyntax);
                    } else {
                        auto ds = reportInstance(settings, study, *o);
                        association.store(*ds, std::string());
                    }
                    // Only a store that returns without throwing marks the object stored and
                    // clears its reason.
                    o->stored = true;
                    o->failure.clear();
                } catch (const DicomError& e) {
                    o->failure = QString::fromStdString(e.what());
                    lost = o->failure;
                }
            }
            if (progress)
                progress(++done);
        }
    } catch (const DicomError& e) {
        // The association itself: nothing of what was left got there.
        for (ArchiveObject* o : pending)
            if (!o->stored && o->failure.isEmpty())
                o->failure = QString::fromStdString(e.what());
    }
}
