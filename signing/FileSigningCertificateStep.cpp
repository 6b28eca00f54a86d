#include "signing/FileSigningCertificateStep.h"

#include "clients/registry/RegistryClient.h"
#include "common/AgentState.h"
#include "signing/SigningPlatform.h"

namespace {

constexpr char kPersonalStore[] = "MY";
// The reason that drops a certificate even with a good result.
constexpr TSBCertificateValidityReason kDroppingReason = vrUnknownCA;

void DropChosenCertificate() {
    if (FileSign.chosenStore.Count() > 0) FileSign.chosenStore.Remove(0);
}

}  // namespace

TCertificateStep TakeFileSigningCertificate(const std::function<void()>& taken,
                                            const std::function<void()>& accepted) {
    ApplySigningSettings();
    TStringList& stores = FileSign.winStore.SystemStores();
    stores.BeginUpdate();
    stores.Clear();
    stores.Add(kPersonalStore);
    stores.EndUpdate();
    if (FileSign.chosenStore.Count() == 0 &&
        (!FileSign.winStore.Select(nullptr, FileSign.chosenStore) ||
         FileSign.chosenStore.Count() == 0)) {
        return TCertificateStep::NoneChosen;
    }
    FileSign.chosenCertificate = FileSign.chosenStore.Certificates(0);
    if (taken) taken();
    TSBCertificateValidityReason reason = vrNone;
    const TSBCertificateValidity validity =
        FileSign.winStore.Validate(*FileSign.chosenCertificate, reason, 0, FileSign.validationTime);
    if (validity != cvOk || reason == kDroppingReason) {
        DropChosenCertificate();
        return TCertificateStep::Invalid;
    }
    if (!RegistryCheckKitCertificate(FileSign.chosenCertificate->CertHandle())) {
        DropChosenCertificate();
        return TCertificateStep::Refused;
    }
    if (accepted) accepted();
    return TCertificateStep::Ready;
}
