#pragma once

#include "kit/office/TElOfficeOpenXMLBaseSignatureHandler.h"

// The signature of an OpenXPS document: the plain package signature.
class TElOfficeOpenXPSSignatureHandler : public TElOfficeOpenXMLBaseSignatureHandler {
public:
    TElOfficeOpenXPSSignatureHandler() : TElOfficeOpenXMLBaseSignatureHandler(false) {}
};
