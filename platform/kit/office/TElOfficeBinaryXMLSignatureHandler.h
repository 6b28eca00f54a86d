#pragma once

#include "kit/office/TElOfficeCustomSignatureHandler.h"

// The XML signature of a binary Word or Excel file, kept as one stream of
// the _xmlsignatures storage. Its package object holds one digest over the
// whole compound file: from the root down, each storage's class id followed
// by its children in directory order, a stream by its bytes (in a workbook
// stream the data of the WriteAccess record left out), a storage by the
// same walk; the signature storages and streams and the encryption
// storages are left out. The signing time and XAdES signed properties
// follow it.
class TElOfficeBinaryXMLSignatureHandler : public TElOfficeCustomSignatureHandler {
public:
    void Sign(const TElX509Certificate& certificate) override;
};
