#pragma once

#include <cstdint>
#include <string>

#include "kit/xml/TElXMLSigner.h"

// The XML signers: each copies the file at `sourcePath` to `workingPath`
// (replacing what is there), signs the copy in place with the file-signing
// certificate of FileSign (asking the user for one when none is held,
// validating it and putting it to the registry first) and leaves it there.
// The signature is enveloped and becomes the last child of the document
// element. Each returns "0" or a failure code:
//   "100301" the copy failed;             "100306" the copy is not XML;
//   "100303" no certificate was picked;   "100304" it is invalid;
//   "100305" the registry refused it;     "100307" signing or saving failed.
// Exceptions other than the kit's SBException pass through.

// XML-DSig over the element named `tagXMLData` (reference "#" + name, so
// the element carries that name as its ID), or over the whole document
// when `tagXMLData` is exactly "*".
std::u16string SignXmlAtTag(std::u16string sourcePath, std::u16string workingPath,
                            std::u16string tagXMLData);
// The same with XAdES signed properties.
std::u16string SignXadesAtTag(std::u16string sourcePath, std::u16string workingPath,
                              std::u16string tagXMLData);
// XML-DSig over the whole document.
std::u16string SignXml(std::u16string sourcePath, std::u16string workingPath);

// The formatting of the signature that the signers write: every element on
// a line of its own, indented by TABs for its level; base64 texts longer
// than 64 characters broken into lines of 64. They write any failure to
// standard output and never throw.
void OnFormatElement(TElXMLSigner* sender, void* userData, const TElXMLDOMNode& element, int level,
                     const std::u16string& path, std::u16string& beforeStartTag,
                     std::u16string& beforeEndTag);
void OnFormatText(TElXMLSigner* sender, void* userData, std::u16string& text, uint8_t kind,
                  int level, const std::u16string& path);
