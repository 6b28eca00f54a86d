/*
 * Serves the certificate endpoints on top of the process-wide SelectedCert. HandleGetCertificate
 * drops the previous choice, checks the session, opens the store, runs the Windows selection
 * dialog with CertSelectFilter, then tests time validity and the registry before filling the
 * detail texts and answering the certificate in base64. The thumbprint and detail handlers only
 * read what that choice stored. Every failure records a code through RecordLastError without
 * touching the reply, and every handler returns 0.
 */
#include "signing/CertificateHandlers.h"

#include "clients/registry/RegistryClient.h"
#include "common/AgentState.h"
#include "common/Reply.h"
#include "common/Session.h"
#include "common/TextUtils.h"
#include "signing/CertificateDetails.h"
#include "win/ui/CertSelectDialog.h"

namespace {

constexpr char16_t kNoCertificate[] = u"100100";
constexpr char16_t kRefusedByRegistry[] = u"100102";
constexpr char16_t kBadSession[] = u"100103";
constexpr char16_t kNotValid[] = u"100104";

// Records the code and drops the chosen certificate's details.
void Fail(const char16_t* code) {
    RecordLastError(code);
    ClearCertificateDetails();
}

// The validity test at the reference time, or now when none is set or it
// is not a time.
bool ValidAtReferenceTime(win::PCCERT_CONTEXT certificate) {
    win::FILETIME reference{};
    // wYear 0 marks an unset reference time; if SystemTimeToFileTime fails, the null pointer
    // passed instead makes CertVerifyTimeValidity test against the current time.
    const bool useReference = SelectedCert.referenceTime.wYear != 0 &&
                              win::SystemTimeToFileTime(&SelectedCert.referenceTime, &reference);
    // CertVerifyTimeValidity gives -1 before NotBefore, 1 after NotAfter and 0 in between, so only
    // 0 passes.
    return win::CertVerifyTimeValidity(useReference ? &reference : nullptr,
                                       certificate->pCertInfo) == 0;
}

void FillCertificateDetails(win::PCCERT_CONTEXT certificate) {
    FillCertSerial(certificate);
    FillCertSubject(certificate);
    FillCertIssuer(certificate);
    // The subject's encoded name blob; when it is empty, CertNameToDnText returns at once and
    // dnText keeps its previous value.
    CertNameToDnText(certificate->pCertInfo->Subject.pbData,
                     certificate->pCertInfo->Subject.cbData);
    FillCertNotBefore(certificate);
    FillCertNotAfter(certificate);
}

// Releases the chosen certificate with its details and closes its store.
// False, with the store still held, when the store does not close.
bool LeavePreviousChoice() {
    if (SelectedCert.certificate) {
        win::CertFreeCertificateContext(SelectedCert.certificate);
        SelectedCert.certificate = nullptr;
        ClearCertificateDetails();
    }
    if (SelectedCert.store) {
        // On failure the handle stays in SelectedCert.store, so the next call tries to close it
        // again.
        if (!win::CertCloseStore(SelectedCert.store, 0)) return false;
        SelectedCert.store = nullptr;
    }
    return true;
}

// The modal dialog over the open store; the pick lands in certificate.
void ShowSelectionDialog() {
    // Cleared first so that a dialog that returns no pick leaves certificate null.
    SelectedCert.certificate = nullptr;
    win::CERT_SELECT_STRUCT_W& dialog = SelectedCert.selectParams;
    dialog.arrayCertStore = &SelectedCert.store;
    dialog.arrayCertContext = &SelectedCert.certificate;
    // The filter decides which certificates of the store the dialog lists.
    dialog.pfnFilter = &CertSelectFilter;
    win::CertSelectCertificateW(&dialog);
}

int AnswerDetail(const TWideTextBuffer& text, std::string& reply) {
    SetReply(reply, text.Text());
    return 0;
}

}  // namespace

win::BOOL CertSelectFilter(win::PCCERT_CONTEXT certificate, win::LPARAM /*customData*/,
                           win::DWORD /*flags*/, win::DWORD /*displayWell*/) {
    win::HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = 0;
    win::BOOL callerFrees = FALSE;
    // CRYPT_ACQUIRE_NO_HEALING keeps the call from repairing the certificate's key property while
    // it looks for the key.
    if (!win::CryptAcquireCertificatePrivateKey(certificate, win::CRYPT_ACQUIRE_NO_HEALING, nullptr,
                                                &key, nullptr, &callerFrees)) {
        return TRUE;
    }
    // Without an NCRYPT flag the handle is a CryptoAPI provider, so CryptReleaseContext releases
    // it when callerFrees says the caller owns it.
    if (callerFrees) win::CryptReleaseContext(key, 0);
    // The filter tests validity now, not at the reference time, so a listed certificate can still
    // be refused later by ValidAtReferenceTime.
    return win::CertVerifyTimeValidity(nullptr, certificate->pCertInfo) == 0;
}

int HandleGetCertificate(const std::string& sessionID, std::string& reply) {
    // Leaving the previous choice comes before the session check, so even a request with a bad
    // session drops the old certificate and its details.
    if (!LeavePreviousChoice()) {
        RecordLastError(kNoCertificate);
        return 0;
    }
    if (!CheckSession(sessionID)) {
        Fail(kBadSession);
        return 0;
    }
    SelectedCert.store = win::CertOpenSystemStoreToChoose(u"MY");
    if (!SelectedCert.store) {
        RecordLastError(kNoCertificate);
        return 0;
    }
    ShowSelectionDialog();
    if (!SelectedCert.certificate) {
        Fail(kNoCertificate);  // the store stays open until the next choice
        return 0;
    }
    if (!ValidAtReferenceTime(SelectedCert.certificate)) {
        // ReleaseSelectedCertificate runs before Fail, so a rejected pick is not kept as the
        // selected certificate.
        ReleaseSelectedCertificate();
        Fail(kNotValid);
        return 0;
    }
    if (!RegistryCheckCertificate(SelectedCert.certificate)) {
        ReleaseSelectedCertificate();
        Fail(kRefusedByRegistry);
        return 0;
    }
    FillCertificateDetails(SelectedCert.certificate);
    // cbCertEncoded is a DWORD narrowed to the int32_t length Base64Encode takes.
    SetReply(reply, Base64Encode(SelectedCert.certificate->pbCertEncoded,
                                 static_cast<int32_t>(SelectedCert.certificate->cbCertEncoded)));
    return 0;
}

int HandleGetThumprint(const std::string& sessionID, std::string& reply) {
    if (!CheckSession(sessionID)) {
        // A bad session here records the code without Fail, so the selected certificate and its
        // details stay in place.
        RecordLastError(kBadSession);
        return 0;
    }
    if (!SelectedCert.certificate) {
        Fail(kNoCertificate);
        return 0;
    }
    // The hash is computed from the encoded bytes on every request; an empty text from a failed
    // hash is still set as the reply.
    SetReplyUtf8(reply, CertThumbprintHex(SelectedCert.certificate->pbCertEncoded,
                                          SelectedCert.certificate->cbCertEncoded));
    return 0;
}

// The detail handlers check neither the session nor whether a certificate is selected; they answer
// whatever text is stored.
int HandleGetCertSNB(std::string& reply) { return AnswerDetail(SelectedCert.serialText, reply); }
int HandleGetCertCN(std::string& reply) { return AnswerDetail(SelectedCert.subjectText, reply); }
int HandleGetCertDN(std::string& reply) { return AnswerDetail(SelectedCert.dnText, reply); }
int HandleGetCertIssuer(std::string& reply) { return AnswerDetail(SelectedCert.issuerText, reply); }
int HandleGetCertValidDate(std::string& reply) {
    return AnswerDetail(SelectedCert.notBeforeText, reply);
}
int HandleGetCertExpireDate(std::string& reply) {
    return AnswerDetail(SelectedCert.notAfterText, reply);
}
