/*
 * Runs the certificate step shared by the file signers: reuse or pick a certificate in
 * FileSign.chosenStore, validate it and ask the registry to accept it, dropping it on either
 * refusal.
 */
#include "signing/FileSigningCertificateStep.h"

#include "clients/registry/RegistryClient.h"
#include "common/AgentState.h"
#include "signing/FileSigningCertificate.h"

namespace {

void DropChosenCertificate() {
    // Only the store entry is removed; chosenCertificate is not reset here.
    if (FileSign.chosenStore.Count() > 0) FileSign.chosenStore.Remove(0);
}

}  // namespace

std::optional<std::u16string> CertificateStepFailure(const TCertificateStepCodes& codes,
                                                     const std::function<void()>& taken,
                                                     const std::function<void()>& accepted) {
    UsePersonalStore();
    // A certificate already held is reused without showing the dialog.
    if (FileSign.chosenStore.Count() == 0 &&
        (!FileSign.winStore.Select(nullptr, FileSign.chosenStore) ||
         FileSign.chosenStore.Count() == 0)) {
        return std::u16string(codes.noneChosen);
    }
    FileSign.chosenCertificate = FileSign.chosenStore.Certificates(0);
    if (taken) taken();
    TSBCertificateValidityReason reason = vrNone;
    const TSBCertificateValidity validity =
        FileSign.winStore.Validate(*FileSign.chosenCertificate, reason, 0, FileSign.validationTime);
    if (!KeptAfterValidation(validity, reason)) {
        DropChosenCertificate();
        return std::u16string(codes.invalid);
    }
    if (!RegistryCheckKitCertificate(FileSign.chosenCertificate->CertHandle())) {
        DropChosenCertificate();
        return std::u16string(codes.refused);
    }
    if (accepted) accepted();
    return std::nullopt;
}
