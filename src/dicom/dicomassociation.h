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

// One association of this workstation with a peer, for the services it uses: verification,
// the worklist's query, and the others beside them, each on the presentation context of its
// SOP class. Every step waits at most the given seconds: a peer that does not answer is given
// up, never waited for. Failures throw DicomError with the reason in Russian.
class DicomAssociation {
public:
    DicomAssociation(const DicomPeer& peer, const QString& callingAE,
                     const std::vector<std::string>& sopClasses, int timeoutSeconds);
    ~DicomAssociation(); // releases it, or aborts it after a failure
    DicomAssociation(const DicomAssociation&) = delete;
    DicomAssociation& operator=(const DicomAssociation&) = delete;

    // C-ECHO.
    void echo();
    // C-FIND of `sopClass` with `keys`: each match is handed to `each`, its texts converted to
    // UTF-8 from the character set it declares.
    void find(const std::string& sopClass, DcmDataset& keys,
              const std::function<void(DcmDataset&)>& each);
    // Ends it in order; the destructor does the same when it is not called.
    void release();

    const DicomPeer& peer() const { return m_peer; }

private:
    struct Network;
    unsigned char context(const std::string& sopClass) const;
    [[noreturn]] void fail(const QString& during, const std::string& condition, bool timedOut);

    DicomPeer m_peer;
    int m_timeout;
    std::unique_ptr<Network> m_net;
};

// Sends C-ECHO to `peer` and says in Russian who answered; throws DicomError with why not.
QString EchoPeer(const DicomPeer& peer, const QString& callingAE, int timeoutSeconds);

// Silences the toolkit's own log on the terminal: the program shows its errors itself.
void QuietDicomLog();
