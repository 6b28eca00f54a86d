#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The certificate step that every file signer runs before it signs: the
// certificate held in FileSign.chosenStore, or the one the user picks in the
// kit's dialog over "MY"; it must pass the kit's validation at
// FileSign.validationTime and be accepted by the registry. A certificate
// that fails either is dropped from chosenStore. Kit exceptions pass
// through.
enum class TCertificateStep {
    Ready,       // FileSign.chosenCertificate may sign
    NoneChosen,  // the dialog picked nothing
    Invalid,     // the validation dropped it
    Refused,     // the registry refused it
};

// `taken` runs once chosenCertificate is set, `accepted` once the registry
// has accepted it (the PDF signer reports both stages).
TCertificateStep TakeFileSigningCertificate(const std::function<void()>& taken = {},
                                            const std::function<void()>& accepted = {});

// A signer's own codes for the step's failures.
struct TCertificateStepCodes {
    std::u16string_view noneChosen;
    std::u16string_view invalid;
    std::u16string_view refused;
};

// The certificate step with its failures as the signer's codes: nothing
// when FileSign.chosenCertificate may sign.
std::optional<std::u16string> CertificateStepFailure(const TCertificateStepCodes& codes,
                                                     const std::function<void()>& taken = {},
                                                     const std::function<void()>& accepted = {});
