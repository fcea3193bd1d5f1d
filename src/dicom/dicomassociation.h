#pragma once

#include "dicomsettings.h"

#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class DcmDataset;

// A DICOM exchange that did not happen, with the reason in words for the user.
class DicomError : public std::runtime_error {
public:
    explicit DicomError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// A SOP class and the transfer syntaxes this workstation offers to exchange it in.
struct DicomContext {
    std::string sopClass;
    std::vector<std::string> transferSyntaxes;
};

// One association of this workstation with a peer, for the services it uses: verification,
// the worklist's query, storing to the archive, each on the presentation context of its SOP
// class (and, for storing, of the transfer syntax the instance is encoded in). Every step waits at
// most the given seconds: a peer that does not answer is given up, never waited for. Failures throw
// DicomError with the reason in Russian.
class DicomAssociation {
public:
    // Each SOP class in the uncompressed transfer syntaxes.
    DicomAssociation(const DicomPeer& peer, const QString& callingAE,
                     const std::vector<std::string>& sopClasses, int timeoutSeconds);
    DicomAssociation(const DicomPeer& peer, const QString& callingAE,
                     const std::vector<DicomContext>& contexts, int timeoutSeconds);
    ~DicomAssociation(); // releases it, or aborts it after a failure
    DicomAssociation(const DicomAssociation&) = delete;
    DicomAssociation& operator=(const DicomAssociation&) = delete;

    // C-ECHO.
    void echo();
    // C-FIND of `sopClass` with `keys`: each match is handed to `each`, its texts converted to
    // UTF-8 from the character set it declares.
    void find(const std::string& sopClass, DcmDataset& keys,
              const std::function<void(DcmDataset&)>& each);
    // C-STORE of `instance` (its SOP class and instance UIDs are read from it) encoded in
    // `transferSyntax`. A success or a warning is stored; any other status throws DicomError
    // with the archive's reason, and the association stays usable for the next instance.
    void store(DcmDataset& instance, const std::string& transferSyntax);
    // Ends it in order; the destructor does the same when it is not called.
    void release();

    const DicomPeer& peer() const { return m_peer; }
    // A step failed in a way that leaves nothing more to say on it (lost, timed out).
    bool broken() const;

private:
    struct Network;
    unsigned char context(const std::string& sopClass,
                          const std::string& transferSyntax = std::string()) const;
    [[noreturn]] void fail(const QString& during, const std::string& condition, bool timedOut);

    DicomPeer m_peer;
    int m_timeout;
    std::unique_ptr<Network> m_net;
};

// Sends C-ECHO to `peer` and says in Russian who answered; throws DicomError with why not.
QString EchoPeer(const DicomPeer& peer, const QString& callingAE, int timeoutSeconds);

// Silences the toolkit's own log on the terminal: the program shows its errors itself.
void QuietDicomLog();
