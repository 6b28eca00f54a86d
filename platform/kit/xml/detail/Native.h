#pragma once

// The libxml2 objects behind the XML layer's handles, for its own sources.

#include "kit/xml/TElXMLDOMDocument.h"
#include "kit/xml/TElXMLDOMNode.h"

_xmlNode* NativeNode(const TElXMLDOMNode& node);             // null for a null handle
_xmlDoc* NativeDocument(const TElXMLDOMDocument& document);  // null while nothing is loaded
