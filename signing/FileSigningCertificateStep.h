#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// A signer's own codes for the certificate step's failures.
struct TCertificateStepCodes {
    std::u16string_view noneChosen;  // the dialog picked nothing
    std::u16string_view invalid;     // the validation dropped it
    std::u16string_view refused;     // the registry refused it
};

// The certificate step that every file signer runs before it signs: the
// certificate held in FileSign.chosenStore, or the one the user picks in the
// kit's dialog over "MY"; it must pass the kit's validation at
// FileSign.validationTime and be accepted by the registry. A certificate
// that fails either is dropped from chosenStore. Kit exceptions pass
// through. Nothing when FileSign.chosenCertificate may sign, else the
// signer's code for the failure.
// `taken` runs once chosenCertificate is set, `accepted` once the registry
// has accepted it (the PDF signer reports both stages).
std::optional<std::u16string> CertificateStepFailure(const TCertificateStepCodes& codes,
                                                     const std::function<void()>& taken = {},
                                                     const std::function<void()>& accepted = {});
