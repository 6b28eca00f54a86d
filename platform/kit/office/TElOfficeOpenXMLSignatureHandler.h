#pragma once

#include "kit/office/TElOfficeOpenXMLBaseSignatureHandler.h"

// The signature of an Office Open XML document (Word, Excel, PowerPoint),
// with XAdES signed properties as office suites write them.
class TElOfficeOpenXMLSignatureHandler : public TElOfficeOpenXMLBaseSignatureHandler {
public:
    TElOfficeOpenXMLSignatureHandler() : TElOfficeOpenXMLBaseSignatureHandler(true) {}
};
