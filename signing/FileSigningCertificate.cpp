/*
 * Chooses the file-signing certificate through the kit's certificate storage: the personal store
 * is made the only source, the kit's dialog fills FileSign.chosenStore, and the pick is validated
 * at the current time. That time stays in FileSign.validationTime for the later certificate step.
 * A pick that fails KeptAfterValidation is removed again, so callers judge the outcome by
 * chosenStore.Count().
 */
#include "signing/FileSigningCertificate.h"

#include <ctime>

#include "common/AgentState.h"
#include "common/Reply.h"
#include "common/Session.h"
#include "common/TextUtils.h"

namespace {

constexpr char16_t kBadSession[] = u"100700";
constexpr char16_t kNoCertificate[] = u"100701";
constexpr char kPersonalStore[] = "MY";
// The reason that drops a certificate even with a good result.
constexpr TSBCertificateValidityReason kDroppingReason = vrUnknownCA;

void DropChosenCertificate() {
    if (FileSign.chosenStore.Count() > 0) FileSign.chosenStore.Remove(0);
    FileSign.chosenCertificate = nullptr;
}

}  // namespace

void UsePersonalStore() {
    TStringList& stores = FileSign.winStore.SystemStores();
    stores.BeginUpdate();
    stores.Clear();
    stores.Add(kPersonalStore);
    stores.EndUpdate();
}

bool KeptAfterValidation(TSBCertificateValidity validity, TSBCertificateValidityReason reason) {
    return validity == cvOk && reason != kDroppingReason;
}

void SelectFileSigningCertificate() {
    DropChosenCertificate();
    UsePersonalStore();
    // If removing entry 0 left other entries, the dialog is skipped and the next entry becomes the
    // choice.
    if (FileSign.chosenStore.Count() == 0 &&
        !FileSign.winStore.Select(nullptr, FileSign.chosenStore)) {
        return;
    }
    if (FileSign.chosenStore.Count() == 0) return;
    FileSign.chosenCertificate = FileSign.chosenStore.Certificates(0);
    // Seconds since the epoch, kept so the signing step validates at this same moment.
    FileSign.validationTime = static_cast<int64_t>(std::time(nullptr));
    TSBCertificateValidityReason reason = vrNone;
    const TSBCertificateValidity validity = FileSign.winStore.Validate(
        *FileSign.chosenStore.Certificates(0), reason, 0, FileSign.validationTime);
    if (!KeptAfterValidation(validity, reason)) DropChosenCertificate();
}

int HandleGetCert2SignFile(const std::string& sessionID, std::string& reply) {
    if (!CheckSession(sessionID)) {
        RecordLastError(kBadSession);
        return 0;
    }
    SelectFileSigningCertificate();
    // A cancelled dialog and a pick dropped by validation both leave the store empty and give
    // kNoCertificate.
    if (FileSign.chosenStore.Count() == 0) {
        RecordLastError(kNoCertificate);
        return 0;
    }
    win::PCCERT_CONTEXT context = FileSign.chosenCertificate->CertHandle();
    // A kept certificate can still have no Windows handle, which is answered as no certificate.
    if (context == nullptr) {
        RecordLastError(kNoCertificate);
        return 0;
    }
    SetReply(reply,
             Base64Encode(context->pbCertEncoded, static_cast<int32_t>(context->cbCertEncoded)));
    return 0;
}
