#pragma once

#include <cstdint>

#include "kit/x509/TElMemoryCertStorage.h"
#include "kit/x509/TElX509Certificate.h"
#include "kit/x509/TStringList.h"

// Outcome of a certificate validation. Only cvOk means that the certificate
// is good at the moment asked for; the reasons then are 0.
enum TSBCertificateValidity : int {
    cvOk = 0,            // the chain reaches a trust anchor and every link holds at the moment
    cvSelfSigned = 1,    // self-signed and not a trust anchor
    cvInvalid = 2,       // a link of the chain fails (see the reasons)
    cvStorageError = 3,  // the certificate or the trust stores cannot be read
};

// Why a validation failed: a set of these bits, 0 when it succeeded.
enum TSBCertificateValidityReason : int {
    vrNone = 0,
    vrBadData = 0x01,           // the certificate or one of its chain cannot be decoded
    vrInvalidSignature = 0x02,  // a signature of the chain does not verify
    vrNotYetValid = 0x04,       // a certificate of the chain is not yet valid
    vrUnknownCA = 0x08,         // no chain to a trust anchor
    vrExpired = 0x10,           // a certificate of the chain has expired
    vrCAUnauthorized = 0x20,    // an issuer may not issue certificates
    vrOther = 0x40,             // another check of the chain fails
};

// The kit's view of the Windows system certificate stores named in
// SystemStores() ("MY" for the personal store). The stores are read each
// time the dialog or the validation needs them; only the dialog asks for
// the password of a protected PKCS #12 file.
class TElWinCertStorage {
public:
    TStringList& SystemStores() { return systemStores_; }
    const TStringList& SystemStores() const { return systemStores_; }

    // The selection dialog: lists the certificates of the named stores whose
    // private key can be used, and copies the one the user picks, with its
    // key, into `target`. The stores are read once, and each protected
    // PKCS #12 file not opened yet asks for its password once. False when
    // nothing was picked. Throws SBException
    // when a named store cannot be opened. There is no owner window.
    bool Select(void* ownerWindow, TElMemoryCertStorage& target);

    // Validates the certificate at `moment` (seconds since 1970 UTC): its
    // chain must reach a trust anchor of the system or of the "ROOT" store,
    // through certificates of the "CA" store and of the named stores, with
    // every certificate valid at that moment. It never asks: a protected
    // PKCS #12 file not opened by a choice is left out. `flags` is reserved
    // (0).
    TSBCertificateValidity Validate(const TElX509Certificate& certificate,
                                    TSBCertificateValidityReason& reason, int flags,
                                    int64_t moment);

private:
    TStringList systemStores_;
};
