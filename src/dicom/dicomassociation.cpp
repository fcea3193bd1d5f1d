/*
 * Opens and drives one DICOM association with a peer through DCMTK, and turns every toolkit
 * condition, rejection and bad status into a Russian message thrown as DicomError. The constructor
 * initialises the network, fills the association parameters with AE titles, addresses and
 * presentation contexts, then requests the association. The private Network struct holds the three
 * toolkit handles, and release frees them in reverse order, aborting instead of releasing once the
 * failed flag is set. echo, find and store each look up an accepted presentation context, send one
 * DIMSE request with the stored timeout, and on a transport error call fail, which marks the
 * association broken before throwing. release runs on every exit path: the constructor calls it
 * before rethrowing, and the destructor calls it again.
 */
#include "dicomassociation.h"

#include <dcmtk/config/osconfig.h> // first, as the toolkit requires

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/cond.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/dcmnet/diutil.h>
#include <dcmtk/dcmnet/dul.h>
#include <dcmtk/oflog/oflog.h>

#include <csignal>
#include <cstring>
#include <exception>
#include <mutex>

// Keeps the toolkit's handles out of the header. release frees them in the reverse order of
// creation. params belongs to this struct until an association exists; from then on the
// association owns it.
struct DicomAssociation::Network {
    // The requestor network: created first by the constructor and dropped last by release.
    T_ASC_Network* net = nullptr;
    T_ASC_Parameters* params = nullptr; // the association's once it is requested
    T_ASC_Association* assoc = nullptr;
    bool made = false;   // the peer accepted it
    bool failed = false; // and something went wrong since: it is aborted, not released
};

namespace {

// Host and port joined by a colon, with the host trimmed. For example, host " pacs " and port 104
// give "pacs:104". The same text serves in messages and as the called presentation address.
QString address(const DicomPeer& peer) {
    return QStringLiteral("%1:%2").arg(peer.host.trimmed()).arg(peer.port);
}

// Used both for a request that timed out and for a DIMSE step that timed out, so both read the
// same: the address, the AE title and the seconds waited.
QString timedOutText(const DicomPeer& peer, int seconds) {
    return QStringLiteral("Сервер %1 (%2) не ответил за %3 с. Проверьте, что он запущен и что "
                          "адрес и порт — его.")
        .arg(address(peer), peer.aeTitle.trimmed())
        .arg(seconds);
}

// The toolkit says a connection that took too long in words of the system's.
bool isTimeout(const OFCondition& c) {
    // The text is lowered so that a match does not depend on case; it is the fallback for timeouts
    // reported under other conditions.
    const QString text = QString::fromLocal8Bit(c.text()).toLower();
    // DIMSE_NODATAAVAILABLE is what the non-blocking DIMSE calls report when nothing arrived
    // before the timeout.
    return c == DUL_READTIMEOUT || c == DIMSE_NODATAAVAILABLE || text.contains(u"timed out") ||
           text.contains(u"timeout");
}

// Picks the wording from the rejection reason. An unknown called title names the peer's AE title,
// and an unknown calling title names this station's. Congestion or a local limit reads as busy.
// Any other reason gives a general rejection, with "(временно)" added when the result is
// transient.
QString rejectionText(const DicomPeer& peer, const QString& callingAE,
                      const T_ASC_RejectParameters& rejection) {
    switch (rejection.reason) {
    case ASC_REASON_SU_CALLEDAETITLENOTRECOGNIZED:
        return QStringLiteral("Сервер %1 отклонил соединение: AE-титул «%2» ему не известен. "
                              "Проверьте AE-титул сервера в настройках.")
            .arg(address(peer), peer.aeTitle.trimmed());
    case ASC_REASON_SU_CALLINGAETITLENOTRECOGNIZED:
        return QStringLiteral("Сервер %1 отклонил соединение: он не знает AE-титул этой станции "
                              "«%2». Его нужно внести в настройки сервера.")
            .arg(address(peer), callingAE);
    case ASC_REASON_SP_PRES_TEMPORARYCONGESTION:
    case ASC_REASON_SP_PRES_LOCALLIMITEXCEEDED:
        return QStringLiteral("Сервер %1 отклонил соединение: он занят. Попробуйте позже.")
            .arg(address(peer));
    default:
        return QStringLiteral("Сервер %1 отклонил соединение%2.")
            .arg(address(peer), rejection.result == ASC_RESULT_REJECTEDTRANSIENT
                                    ? QStringLiteral(" (временно)")
                                    : QString());
    }
}

// What went wrong while the association was being made, for the user.
QString associationFailure(const OFCondition& c, const DicomPeer& peer, const QString& callingAE,
                           T_ASC_Parameters* params, int seconds) {
    // Rejection details are read from the parameters, so params must exist. It is still null when
    // creating the parameters was the step that failed.
    if (c == DUL_ASSOCIATIONREJECTED && params) {
        T_ASC_RejectParameters rejection;
        ASC_getRejectParameters(params, &rejection);
        return rejectionText(peer, callingAE, rejection);
    }
    // The checks run in this order. A TCP init error whose text mentions a timeout therefore
    // reaches isTimeout first and is reported as no answer, not as a refused port.
    if (c.code() == DULC_UNKNOWNHOST)
        return QStringLiteral("Компьютер «%1» не найден в сети: проверьте имя или адрес сервера.")
            .arg(peer.host.trimmed());
    if (isTimeout(c))
        return timedOutText(peer, seconds);
    if (c.code() == DULC_TCPINITERROR)
        return QStringLiteral("Сервер %1 недоступен: по этому адресу и порту соединение не "
                              "принимается. Проверьте адрес и порт и что сервер запущен.")
            .arg(address(peer));
    if (c == DUL_PEERABORTEDASSOCIATION || c == DUL_NETWORKCLOSED)
        return QStringLiteral("Сервер %1 прервал соединение, не ответив. Возможно, это не "
                              "DICOM-сервер или он не принимает эту станцию.")
            .arg(address(peer));
    // The last resort: the toolkit's own condition text, shown after the address.
    return QStringLiteral("Не удалось соединиться с сервером %1: %2")
        .arg(address(peer), QString::fromLocal8Bit(c.text()));
}

// Offers each SOP class with three uncompressed transfer syntaxes, listed in this order in the
// proposal: explicit little endian, explicit big endian, implicit little endian.
std::vector<DicomContext> uncompressed(const std::vector<std::string>& sopClasses) {
    std::vector<DicomContext> contexts;
    for (const std::string& sop : sopClasses)
        contexts.push_back(
            {sop,
             {UID_LittleEndianExplicitTransferSyntax, UID_BigEndianExplicitTransferSyntax,
              UID_LittleEndianImplicitTransferSyntax}});
    return contexts;
}

} // namespace

// std::call_once makes repeated associations, from any thread, configure this only the first time.
// Both the log level and the signal disposition are process-wide.
void QuietDicomLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        OFLog::configure(OFLogger::OFF_LOG_LEVEL);
        // A peer that closed its end makes a write raise SIGPIPE, which would end the program.
        std::signal(SIGPIPE, SIG_IGN);
    });
}

// Delegates after wrapping each SOP class in the uncompressed contexts.
DicomAssociation::DicomAssociation(const DicomPeer& peer, const QString& callingAE,
                                   const std::vector<std::string>& sopClasses, int timeoutSeconds)
    : DicomAssociation(peer, callingAE, uncompressed(sopClasses), timeoutSeconds) {}

DicomAssociation::DicomAssociation(const DicomPeer& peer, const QString& callingAE,
                                   const std::vector<DicomContext>& contexts, int timeoutSeconds)
    : m_peer(peer), m_timeout(timeoutSeconds), m_net(std::make_unique<Network>()) {
    QuietDicomLog();
    // dcmConnectionTimeout is a toolkit-wide setting, so the last association constructed decides
    // the connect timeout for connections made after it.
    dcmConnectionTimeout.set(timeoutSeconds);
    // The lambda reads m_net->params when it throws, not when it is made. After the request that
    // is the association's parameters, so a rejection can be described from them.
    auto check = [this, &callingAE](const OFCondition& c) {
        if (c.bad())
            throw DicomError(associationFailure(c, m_peer, callingAE, m_net->params, m_timeout));
    };
    try {
        check(ASC_initializeNetwork(NET_REQUESTOR, 0, timeoutSeconds, &m_net->net));
        check(ASC_createAssociationParameters(&m_net->params, ASC_DEFAULTMAXPDU));
        // The byte arrays must live until the calls that receive their pointers have returned,
        // which is why they are named locals rather than temporaries.
        const QByteArray calling = callingAE.trimmed().toLatin1();
        const QByteArray called = peer.aeTitle.trimmed().toLatin1();
        check(ASC_setAPTitles(m_net->params, calling.constData(), called.constData(), nullptr));
        const QByteArray to = address(peer).toLatin1();
        check(ASC_setPresentationAddresses(m_net->params, OFStandard::getHostName().c_str(),
                                           to.constData()));
        // Presentation context IDs must be odd, so they go 1, 3, 5 and so on: three contexts get
        // 1, 3 and 5.
        T_ASC_PresentationContextID id = 1;
        for (const DicomContext& c : contexts) {
            std::vector<const char*> syntaxes;
            for (const std::string& ts : c.transferSyntaxes)
                syntaxes.push_back(ts.c_str());
            check(ASC_addPresentationContext(m_net->params, id, c.sopClass.c_str(), syntaxes.data(),
                                             int(syntaxes.size())));
            id = T_ASC_PresentationContextID(id + 2);
        }
        // The condition is kept rather than checked at once, because params must be redirected
        // first even when the request failed.
        const OFCondition made = ASC_requestAssociation(m_net->net, m_net->params, &m_net->assoc);
        // Without this, release would destroy the parameters a second time after destroying the
        // association, and associationFailure would read the wrong object.
        if (m_net->assoc)
            m_net->params = m_net->assoc->params; // freed with the association from now on
        // Checked only now, so that a rejection is described from the association's parameters.
        check(made);
        m_net->made = true;
        // If the check below throws, release then aborts the association instead of asking the
        // peer for an orderly release.
        m_net->failed = true; // until it is found of use
        // An association with no accepted context could not carry any request, so it counts as a
        // failure of the constructor.
        if (ASC_countAcceptedPresentationContexts(m_net->params) == 0)
            throw DicomError(QStringLiteral("Сервер %1 (%2) принял соединение, но не оказывает "
                                            "ни одну из нужных служб DICOM.")
                                 .arg(address(peer), peer.aeTitle.trimmed()));
        m_net->failed = false;
    } catch (...) {
        release();
        throw;
    }
}

// After an explicit release, m_net is null, so this call returns at once.
DicomAssociation::~DicomAssociation() {
    release();
}

// Idempotent: it returns at once when m_net is already reset.
void DicomAssociation::release() {
    if (!m_net)
        return;
    if (m_net->assoc) {
        // An accepted association is released in order. It is aborted instead when a step failed
        // or when the release itself fails. For example, made=true and failed=false with a bad
        // release result ends in an abort. One that was never accepted is only destroyed.
        if (m_net->made && (m_net->failed || ASC_releaseAssociation(m_net->assoc).bad()))
            ASC_abortAssociation(m_net->assoc);
        // Destroying the association also frees the parameters it took over, so params is cleared
        // to keep the check below from freeing them again.
        ASC_destroyAssociation(&m_net->assoc);
        m_net->params = nullptr;
    }
    if (m_net->params)
        ASC_destroyAssociationParameters(&m_net->params);
    if (m_net->net)
        ASC_dropNetwork(&m_net->net);
    m_net.reset();
}

// Returns the ID of the context the peer accepted for the SOP class. When a transfer syntax is
// given, the accepted context must also use that syntax. A result of 0 means none was accepted and
// becomes a DicomError.
unsigned char DicomAssociation::context(const std::string& sopClass,
                                        const std::string& transferSyntax) const {
    const T_ASC_PresentationContextID id =
        transferSyntax.empty()
            ? ASC_findAcceptedPresentationContextID(m_net->assoc, sopClass.c_str())
            : ASC_findAcceptedPresentationContextID(m_net->assoc, sopClass.c_str(),
                                                    transferSyntax.c_str());
    // dcmFindNameOfUID gives the readable name of a known UID, and the UID itself for an unknown
    // one.
    auto name = [](const std::string& uid) {
        return QString::fromLatin1(dcmFindNameOfUID(uid.c_str(), uid.c_str()));
    };
    // The instance's encoding is named here, so the user learns that the SOP class may be accepted
    // in a different transfer syntax.
    if (id == 0 && !transferSyntax.empty())
        throw DicomError(QStringLiteral("Сервер %1 (%2) не принимает %3 в кодировке %4.")
                             .arg(address(m_peer), m_peer.aeTitle.trimmed(), name(sopClass),
                                  name(transferSyntax)));
    if (id == 0)
        throw DicomError(QStringLiteral("Сервер %1 (%2) не оказывает эту службу DICOM (%3).")
                             .arg(address(m_peer), m_peer.aeTitle.trimmed(), name(sopClass)));
    return id;
}

// True after release, when m_net is gone, and after any step that called fail or the constructor's
// failure paths.
bool DicomAssociation::broken() const {
    return !m_net || m_net->failed;
}

// Sets failed first, so a later release aborts. A timeout gets the common timed-out text; any
// other failure names the step and the condition's text.
void DicomAssociation::fail(const QString& during, const std::string& condition, bool timedOut) {
    m_net->failed = true;
    if (timedOut)
        throw DicomError(timedOutText(m_peer, m_timeout));
    throw DicomError(QStringLiteral("Сервер %1 (%2): %3 не удалось: %4")
                         .arg(address(m_peer), m_peer.aeTitle.trimmed(), during,
                              QString::fromStdString(condition)));
}

void DicomAssociation::echo() {
    // context throws DicomError when the peer did not accept the verification SOP class.
    const T_ASC_PresentationContextID id = context(UID_VerificationSOPClass);
    (void)id;
    DIC_US status = 0;
    DcmDataset* detail = nullptr;
    // nextMsgID is post-incremented, so each message on the association gets its own ID.
    const OFCondition c = DIMSE_echoUser(m_net->assoc, m_net->assoc->nextMsgID++, DIMSE_NONBLOCKING,
                                         m_timeout, &status, &detail);
    delete detail;
    if (c.bad())
        fail(QStringLiteral("проверка связи"), c.text(), isTimeout(c));
    // A status other than success is shown as four zero-padded hex digits; for example, 272
    // becomes "0x0110".
    if (status != STATUS_Success)
        fail(QStringLiteral("проверка связи"),
             QStringLiteral("ответ с кодом 0x%1").arg(status, 4, 16, QChar(u'0')).toStdString(),
             false);
}

namespace {

// Carries the caller's callback and the first exception it threw through the toolkit's void*
// callback argument. The exception is rethrown only after DIMSE_findUser has returned, so none
// passes through the toolkit's frames.
struct FindCall {
    const std::function<void(DcmDataset&)>* each;
    std::exception_ptr failure;
};

// Once a failure is recorded, later matches are ignored. The toolkit keeps reading responses until
// the peer's final one, because the callback has no way to stop it.
void eachMatch(void* data, T_DIMSE_C_FindRQ*, int, T_DIMSE_C_FindRSP*, DcmDataset* match) {
    auto* call = static_cast<FindCall*>(data);
    if (call->failure || !match)
        return;
    try {
        // Texts in whatever the match declares (or ASCII when it declares nothing) become UTF-8.
        match->convertToUTF8();
        (*call->each)(*match);
    } catch (...) {
        // Only the first exception is kept, since the check above skips every later match.
        call->failure = std::current_exception();
    }
}

} // namespace

// Sends one C-FIND on the accepted context and hands each pending match to each. An exception from
// each wins over any condition or status and is rethrown as it was thrown.
void DicomAssociation::find(const std::string& sopClass, DcmDataset& keys,
                            const std::function<void(DcmDataset&)>& each) {
    const T_ASC_PresentationContextID id = context(sopClass);
    T_DIMSE_C_FindRQ request;
    // Zeroing leaves every field not set below at zero or as an empty string.
    std::memset(&request, 0, sizeof request);
    request.MessageID = m_net->assoc->nextMsgID++;
    // strlcpy truncates to the field's size and always terminates the string.
    OFStandard::strlcpy(request.AffectedSOPClassUID, sopClass.c_str(),
                        sizeof request.AffectedSOPClassUID);
    request.DataSetType = DIMSE_DATASET_PRESENT;
    request.Priority = DIMSE_PRIORITY_MEDIUM;
    T_DIMSE_C_FindRSP response;
    std::memset(&response, 0, sizeof response);
    DcmDataset* detail = nullptr;
    FindCall call{&each, nullptr};
    int count = 0;
    const OFCondition c = DIMSE_findUser(m_net->assoc, id, &request, &keys, count, eachMatch, &call,
                                         DIMSE_NONBLOCKING, m_timeout, &response, &detail);
    delete detail;
    // The association is marked failed so that release aborts rather than releases after a
    // caller-side error.
    if (call.failure) {
        m_net->failed = true;
        std::rethrow_exception(call.failure);
    }
    if (c.bad())
        fail(QStringLiteral("запрос"), c.text(), isTimeout(c));
    // Pending responses arrive through eachMatch. This checks the final response, which must be
    // plain success.
    if (response.DimseStatus != STATUS_Success)
        fail(QStringLiteral("запрос"),
             QStringLiteral("ответ с кодом 0x%1")
                 .arg(response.DimseStatus, 4, 16, QChar(u'0'))
                 .toStdString(),
             false);
}

// Sends one C-STORE on the context accepted for the instance's own SOP class and transfer syntax.
// An empty transfer syntax accepts any context for the class.
void DicomAssociation::store(DcmDataset& instance, const std::string& transferSyntax) {
    OFString sopClass, sopInstance;
    // The UIDs come from the dataset itself, so the request describes exactly what is sent.
    instance.findAndGetOFString(DCM_SOPClassUID, sopClass);
    instance.findAndGetOFString(DCM_SOPInstanceUID, sopInstance);
    const T_ASC_PresentationContextID id = context(sopClass.c_str(), transferSyntax);
    T_DIMSE_C_StoreRQ request;
    std::memset(&request, 0, sizeof request);
    request.MessageID = m_net->assoc->nextMsgID++;
    OFStandard::strlcpy(request.AffectedSOPClassUID, sopClass.c_str(),
                        sizeof request.AffectedSOPClassUID);
    OFStandard::strlcpy(request.AffectedSOPInstanceUID, sopInstance.c_str(),
                        sizeof request.AffectedSOPInstanceUID);
    request.DataSetType = DIMSE_DATASET_PRESENT;
    request.Priority = DIMSE_PRIORITY_MEDIUM;
    T_DIMSE_C_StoreRSP response;
    std::memset(&response, 0, sizeof response);
    DcmDataset* detail = nullptr;
    // No file name and no progress callback are given: the dataset in memory is sent as it is.
    const OFCondition c =
        DIMSE_storeUser(m_net->assoc, id, &request, nullptr, &instance, nullptr, nullptr,
                        DIMSE_NONBLOCKING, m_timeout, &response, &detail);
    // The error comment is read before the detail dataset is deleted on the next line.
    OFString comment;
    if (detail)
        detail->findAndGetOFString(DCM_ErrorComment, comment);
    delete detail;
    if (c.bad())
        fail(QStringLiteral("передача"), c.text(), isTimeout(c));
    const Uint16 status = response.DimseStatus;
    // Success, and the warnings: coerced values, elements left out, not matching the class.
    if (status == STATUS_Success || (status & 0xf000) == 0xb000)
        return;
    // The masks pick a family before the exact codes. For example, 0xa702 masks to 0xa700, "no
    // room in the archive", and 0xc123 masks with 0xf000 to 0xc000, "could not process it". A
    // status that matches none gives the generic refusal.
    const QString what =
        (status & 0xff00) == 0xa700 ? QStringLiteral("в архиве нет места")
        : (status & 0xff00) == 0xa900 ? QStringLiteral("объект не соответствует своему классу")
        : (status & 0xf000) == 0xc000 ? QStringLiteral("архив не смог его обработать")
        : status == 0x0122 ? QStringLiteral("архив не хранит объекты этого класса")
        : status == 0x0124 ? QStringLiteral("этой станции не разрешено сохранять")
                           : QStringLiteral("архив отказал");
    // The message joins the reason, the four-digit hex code and the toolkit's own name for the
    // status. The archive's error comment is added when it sent one.
    QString why = QStringLiteral("%1 (код 0x%2, %3)")
                      .arg(what)
                      .arg(status, 4, 16, QChar(u'0'))
                      .arg(QString::fromLatin1(DU_cstoreStatusString(status)));
    if (!comment.empty())
        why += QStringLiteral(": ") + QString::fromUtf8(comment.c_str());
    // This throws without calling fail, so failed stays false and the next store can go over the
    // same association.
    throw DicomError(QStringLiteral("Сервер %1 (%2) не принял объект: %3.")
                         .arg(address(m_peer), m_peer.aeTitle.trimmed(), why));
}

// Offers only the verification SOP class. release is called before the success text is built; if
// echo throws, the destructor releases or aborts instead.
QString EchoPeer(const DicomPeer& peer, const QString& callingAE, int timeoutSeconds) {
    DicomAssociation association(peer, callingAE, {UID_VerificationSOPClass}, timeoutSeconds);
    association.echo();
    association.release();
    return QStringLiteral("Связь есть: сервер %1 (%2) ответил на проверку связи.")
        .arg(address(peer), peer.aeTitle.trimmed());
}
