#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct _xmlDoc;
struct _xmlParserCtxt;

// Parsing untrusted XML in time linear in its size. libxml2 compares the
// attributes of one element pairwise (duplicates, then each attribute that
// the DTD defaults), so an element with very many attributes costs time
// quadratic in their number before libxml2 reports anything. The XML layer
// and the office layer parse through here.

namespace xml_limits {

// Attributes of one element, written or defaulted by the DTD together.
inline constexpr size_t kMaxAttributes = 4096;
// Attributes that the DTD may give default values, all elements together.
inline constexpr size_t kMaxDefaultedAttributes = 4096;
// Pairs of attributes of one element (n (n - 1) / 2), all elements
// together: a fixed allowance, which one element of kMaxAttributes fits,
// and so many per byte of the document.
inline constexpr uint64_t kFreeAttributePairs = 16u << 20;
inline constexpr uint64_t kAttributePairsPerByte = 32;
// Attributes that the DTD's defaults add to elements, all together: a fixed
// allowance and one per so many bytes of the document, as each costs a node
// where it may have cost its element a few bytes.
inline constexpr uint64_t kFreeDefaultedInstances = 1u << 20;
inline constexpr uint64_t kBytesPerDefaultedInstance = 4;

// What else libxml2 and the canonical form do in proportion to a product
// of two counts, and what the tree costs.
//
// Attribute declarations of the DTD, all elements together and for one
// element (kMaxAttributes), whether or not they give a default; and ID
// attributes declared for one element, each of which libxml2 compares
// with the element's earlier ones, with an error for each other ID.
inline constexpr size_t kMaxAttributeDeclarations = 16384;
inline constexpr size_t kMaxIdDeclarations = 16;
// Namespace look-ups: each element and each prefixed attribute searches
// the declarations in scope, and the canonical form compares each of them
// with the others, so an element costs (declarations in scope) x (that
// number + 1 + its prefixed attributes), all elements together within a
// fixed allowance and so many per byte of the document.
inline constexpr uint64_t kFreeNamespaceLookups = 64u << 20;
inline constexpr uint64_t kNamespaceLookupsPerByte = 64;
// Attribute values and text as delivered, entities substituted: a fixed
// allowance and a multiple of the document's size.
inline constexpr uint64_t kFreeDeliveredBytes = 16u << 20;
inline constexpr uint64_t kDeliveredBytesPerByte = 8;
// The tree: a node (element, attribute, text, comment...) costs libxml2
// about 128 bytes, its text and values their length.
inline constexpr uint64_t kTreeBytesPerNode = 128;
inline constexpr uint64_t kMaxTreeBytes = uint64_t{768} << 20;

// Why a start tag of `xml`, or one that an entity of its DTD's internal
// subset can hold, carries more than kMaxAttributes attributes; empty when
// none does. The characters are those libxml2 decodes: UTF-8, UTF-16 and
// UCS-4 as found from the first bytes, and the encodings an XML declaration
// may name in which every byte below 0x80 is that ASCII character
// (ISO-8859-*, windows-125x, KOI8-*, EUC-*, Shift_JIS, Big5, GBK, GB18030,
// UHC, TIS-620, DOS and Mac code pages); any other encoding (UTF-7,
// EBCDIC, ISO-2022-*, ...) is refused ("its encoding ... is not accepted"),
// and so is a character XML does not allow, or a prolog or DTD that
// libxml2 could read on from in more than one way. One pass: comments,
// CDATA sections, processing instructions and attribute values are
// skipped; a general entity's text (its character references replaced) is
// held to the rules of the document's start tags; a parameter entity's
// literal counts every "=" and character reference.
std::string ScanStartTags(std::string_view xml);

// Parses `xml` with `parser` (its SAX handler left as libxml2 made it, or
// with the callbacks the caller removed) and libxml2's `options`. Refuses,
// before parsing, what ScanStartTags refuses, and stops the parse once the
// DTD defaults more than kMaxDefaultedAttributes attributes or declares
// more attributes than the limits above, an element carries more than
// kMaxAttributes, the pairs, the defaulted attributes, the namespace
// look-ups or the delivered text pass their allowance, or the tree would
// pass `maxTreeBytes`.
// Every SAX event is a point of PollInterrupts: when the work must end,
// the parse stops and TWorkInterrupted is thrown once libxml2 has returned.
// Returns the document, or null when it is not well-formed or refused;
// `refusal` then says why it was refused (empty when it was not). The
// caller owns the document.
_xmlDoc* ReadBounded(_xmlParserCtxt* parser, std::string_view xml, const char* url, int options,
                     std::string& refusal, uint64_t maxTreeBytes = kMaxTreeBytes);

}  // namespace xml_limits
