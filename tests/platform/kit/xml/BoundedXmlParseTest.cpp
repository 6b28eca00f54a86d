/*
 * Tests the XML load limits in three layers. ScanStartTags pre-scans the raw text and refuses any
 * start tag with more than kMaxAttributes attributes, including tags that DTD literals or entity
 * values can turn into markup. TElXMLDOMDocument loads through a file, and its error messages are
 * matched by substring. ReadBounded drives a libxml2 parser context under the signer's and the
 * office options, and refuses documents whose namespaces, attribute declarations, entity expansion
 * or tree size outgrow their limits. Generators build both hostile shapes and realistic documents
 * that must keep loading. A last test runs a parse inside a win::TWorkBudget and expects it to be
 * cut short.
 */
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>

#include "BoundedLoad.h"
#include "kit/xml/BoundedXmlParse.h"
#include "kit/xml/TElXMLDOMDocument.h"
#include "support/TempDir.h"
#include "win/system/WorkBudget.h"

namespace {

using xml_limits::kMaxAttributes;
using xml_limits::ScanStartTags;

// Wraps declarations in an internal subset for root r; Subset("<!ENTITY e 'x'>") gives <!DOCTYPE r
// [<!ENTITY e 'x'>]>.
std::string Subset(const std::string& declarations) {
    return "<!DOCTYPE r [" + declarations + "]>";
}

struct ScanCase {
    const char* name;
    std::string xml;
    bool refused;
};

// Prints only the case's name, so gtest does not dump documents of many kilobytes into its output.
void PrintTo(const ScanCase& c, std::ostream* out) { *out << c.name; }

class StartTagScanTest : public ::testing::TestWithParam<ScanCase> {};

// Any non-empty return counts as a refusal and is printed on mismatch. The case passes only when
// refusing matches refused exactly.
TEST_P(StartTagScanTest, refuses_exactly_the_tags_over_the_limit) {
    const std::string refusal = ScanStartTags(GetParam().xml);
    EXPECT_EQ(!refusal.empty(), GetParam().refused) << refusal;
}

// These two mark the boundary: exactly kMaxAttributes attributes must pass, and one more must be
// refused.
const std::string kTooMany = Attributes(kMaxAttributes + 1);
const std::string kAtLimit = Attributes(kMaxAttributes);

INSTANTIATE_TEST_SUITE_P(
    Documents, StartTagScanTest,
    ::testing::Values(
        ScanCase{"at_the_limit", "<r" + kAtLimit + "/>", false},
        ScanCase{"one_over_the_limit", "<r" + kTooMany + "/>", true},
        ScanCase{"deep_element_over_the_limit", "<r><a><b" + kTooMany + "></b></a></r>", true},
        ScanCase{"many_elements_each_under",
                 "<r>" + std::string(2000, ' ') +
                     [] {
                         std::string elements;
                         // 100 elements of 100 attributes each make 10,000 in total, yet no single
                         // tag is over the limit. The scan's count must therefore start again at
                         // every tag.
                         for (int i = 0; i < 100; ++i) elements += "<e" + Attributes(100) + "/>";
                         return elements;
                     }() +
                     "</r>",
                 false},
        // A ">" inside a quoted value does not end the tag.
        ScanCase{"greater_than_in_a_value", "<r a=\"x>y\" b='>'" + kTooMany + "/>", true},
        // "=" inside quoted values are no attributes.
        ScanCase{"equals_in_values", "<r a=\"" + std::string(10000, '=') + "\"/>", false},
        ScanCase{"tag_in_a_comment", "<r><!--<x" + kTooMany + ">--></r>", false},
        ScanCase{"tag_in_cdata", "<r><![CDATA[<x" + kTooMany + ">]]></r>", false},
        ScanCase{"tag_in_a_processing_instruction", "<?pi <x" + kTooMany + "> ?><r/>", false},
        ScanCase{"equals_in_an_end_tag_are_not_counted", "<r></r " + std::string(5000, '=') + ">",
                 false},
        // The internal subset ends at its "]", not at one in a value.
        ScanCase{"bracket_in_a_subset_value",
                 "<!DOCTYPE r [<!ENTITY e \"]>\"><!-- ] -->]><r" + kTooMany + "/>", true},
        ScanCase{"small_subset", "<!DOCTYPE r [<!ATTLIST r k CDATA \"a=b\">]><r a=\"1\"/>", false},
        // An entity's value may hold a start tag, its "=" written as
        // character references.
        ScanCase{"entity_value_with_a_large_tag",
                 "<!DOCTYPE r [<!ENTITY e \"&#60;x" +
                     [] {
                         std::string attributes;
                         // The loop runs kMaxAttributes + 1 times, one over the limit. Each = is
                         // written as &#61;, so the tag only exists once the references are
                         // replaced.
                         for (size_t i = 0; i <= kMaxAttributes; ++i)
                             attributes += " a" + std::to_string(i) + "&#61;''";
                         return attributes;
                     }() +
                     "/>\">]><r>&e;</r>",
                 true},
        // Literals of the DTD count what can become markup.
        ScanCase{"entity_of_character_references",
                 Subset("<!ENTITY e \"" + Repeat("&#7907;", 4200) + "\">") + "<r>&e;</r>", false},
        ScanCase{"entity_of_equals_signs",
                 Subset("<!ENTITY e \"" + std::string(5000, '=') + "\">") + "<r>&e;</r>", false},
        ScanCase{"attribute_default_of_equals_signs",
                 Subset("<!ATTLIST r k CDATA \"" + std::string(4200, '=') + "\">") + "<r/>", false},
        ScanCase{"attribute_default_of_references",
                 Subset("<!ATTLIST r k CDATA \"" + Repeat("a=b&amp;", 4100) + "\">") + "<r/>",
                 false},
        ScanCase{"entity_of_many_small_tags",
                 Subset("<!ENTITY e \"" + SmallTags(2600) + "\">") + "<r>&e;</r>", false},
        ScanCase{"entity_with_a_tag_over_the_limit",
                 Subset("<!ENTITY e '<x" + kTooMany + "/>'>") + "<r>&e;</r>", true},
        ScanCase{"entity_with_a_tag_at_the_limit_among_references",
                 Subset("<!ENTITY e \"&#60;x" + kAtLimit + "/>" + Repeat("&#7907;", 4200) + "\">") +
                     "<r>&e;</r>",
                 false},
        ScanCase{"parameter_entity_over_the_limit",
                 Subset("<!ENTITY % p \"" + std::string(kMaxAttributes + 1, '=') + "\">") + "<r/>",
                 true},
        ScanCase{"parameter_entity_writing_a_reference",
                 Subset("<!ENTITY % p \"&#37;q;\">") + "<r/>", true},
        // Wherever libxml2 reads on after an error, the scan follows.
        ScanCase{"tag_after_a_value_cut_by_a_tag", "<r><e a=\"<b" + kTooMany + "/>\"/></r>", true},
        ScanCase{"tag_after_an_attribute_without_value", "<r><e x \"<b" + kTooMany + "/>\"/></r>",
                 true},
        ScanCase{"tag_after_a_processing_instruction_without_target",
                 "<r><? \"<b" + kTooMany + "/>\" ?></r>", true},
        ScanCase{"tag_after_a_doctype_in_content",
                 "<r><!DOCTYPE x [ \"<b" + kTooMany + "/>\" ]></r>", true},
        ScanCase{"tag_after_an_unclosed_end_tag", "<r><a></a <b" + kTooMany + "/></r>", true},
        ScanCase{"tag_in_an_attribute_default",
                 Subset("<!ATTLIST r k CDATA \"<b" + kTooMany + "/>\">") + "<r/>", true},
        ScanCase{"tag_in_the_internal_subset", Subset("<b" + kTooMany + "/>") + "<r/>", true},
        ScanCase{"utf16_over_the_limit", Utf16Le("<r" + kTooMany + "/>"), true},
        ScanCase{"utf16_under_the_limit", Utf16Le("<r" + Attributes(100) + "/>"), false},
        ScanCase{"unterminated_tag", "<r" + kAtLimit, false}),
    [](const auto& info) { return std::string(info.param.name); });

class BoundedLoadTest : public ::testing::Test {
protected:
    // The :: selects the header's free function; without it the call would name this member and
    // recurse.
    std::string LoadFailure(const std::string& xml) { return ::LoadFailure(dir_, xml); }

    TempDir dir_;
};

// 200,000 attributes on one tag must be refused with the message that names 4096. The timing shows
// that the refusal comes from the scan, before libxml2 builds the element.
TEST_F(BoundedLoadTest, hundreds_of_thousands_of_attributes_are_refused_at_once) {
    const auto start = std::chrono::steady_clock::now();
    const std::string failure = LoadFailure("<r" + Attributes(200000) + "/>");
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
    EXPECT_NE(failure.find("more than 4096 attributes"), std::string::npos) << failure;
    // libxml2 alone takes minutes on it; the scan a fraction of a second.
    EXPECT_LT(seconds.count(), 20.0);
}

// Neither the 3000 written nor the 3000 defaulted attributes is over 4096 on its own. The load is
// refused only if defaults from the DTD are added to the written count, 6000 here.
TEST_F(BoundedLoadTest, dtd_defaults_count_towards_an_elements_attributes) {
    std::string declarations;
    for (size_t i = 0; i < 3000; ++i)
        declarations += "<!ATTLIST e d" + std::to_string(i) + " CDATA \"v\">";
    // 3000 written and 3000 defaulted attributes on one element.
    const std::string failure =
        LoadFailure("<!DOCTYPE r [" + declarations + "]><r><e" + Attributes(3000) + "/></r>");
    EXPECT_NE(failure.find("more than 4096 attributes"), std::string::npos) << failure;
}

// The loop writes kMaxDefaultedAttributes + 1 declarations, each on a different element with one
// default. They are refused even though no element in the body uses any of them.
TEST_F(BoundedLoadTest, too_many_dtd_defaults_are_refused) {
    std::string declarations;
    for (size_t i = 0; i <= xml_limits::kMaxDefaultedAttributes; ++i)
        declarations += "<!ATTLIST e" + std::to_string(i) + " d CDATA \"v\">";
    const std::string failure = LoadFailure("<!DOCTYPE r [" + declarations + "]><r/>");
    EXPECT_NE(failure.find("default value"), std::string::npos) << failure;
}

// Same count as the previous test, but the declarations only appear when %p; expands inside the
// subset. The inner values use single quotes because the entity value is delimited by double
// quotes.
TEST_F(BoundedLoadTest, defaults_declared_through_a_parameter_entity_count) {
    std::string declarations;
    for (size_t i = 0; i <= xml_limits::kMaxDefaultedAttributes; ++i)
        declarations += "<!ATTLIST e" + std::to_string(i) + " d CDATA 'v'>";
    const std::string failure =
        LoadFailure("<!DOCTYPE r [<!ENTITY % p \"" + declarations + "\">%p;]><r/>");
    EXPECT_NE(failure.find("default value"), std::string::npos) << failure;
}

TEST_F(BoundedLoadTest, defaults_that_outgrow_the_document_are_refused) {
    // 16 defaults on every 4-byte element: some 2 KB of tree per 4 bytes.
    std::string declarations;
    for (int i = 0; i < 16; ++i)
        declarations += "<!ATTLIST e d" + std::to_string(i) + " CDATA \"v\">";
    std::string elements;
    // 200,000 elements of 4 bytes make about 800 KB of text. With 16 defaults each, they would
    // gain 3.2 million attributes.
    for (int i = 0; i < 200000; ++i) elements += "<e/>";
    const std::string failure =
        LoadFailure("<!DOCTYPE r [" + declarations + "]><r>" + elements + "</r>");
    EXPECT_NE(failure.find("adds more attributes"), std::string::npos) << failure;
}

TEST_F(BoundedLoadTest, many_elements_with_many_attributes_pass_their_allowance) {
    // 1,000 attributes an element: 499,500 pairs for about 9 KB.
    std::string elements;
    const std::string element = "<e" + Attributes(1000) + "/>";
    // Each element stays under kMaxAttributes, so only the allowance that grows with the
    // document's size can refuse 200 of them.
    for (int i = 0; i < 200; ++i) elements += element;
    const std::string failure = LoadFailure("<r>" + elements + "</r>");
    EXPECT_NE(failure.find("too many attributes for its size"), std::string::npos) << failure;
}

// Counterexamples that must load: 5000 rows of 30 attributes with non-ASCII values, and one tag at
// exactly kMaxAttributes.
TEST_F(BoundedLoadTest, real_documents_load) {
    std::string rows;
    for (int i = 0; i < 5000; ++i) rows += "<row" + Attributes(30, "giá trị") + "/>\n";
    EXPECT_EQ(LoadFailure("<table>" + rows + "</table>"), "");
    EXPECT_EQ(LoadFailure("<r" + Attributes(kMaxAttributes) + "/>"), "");
}

// libxml2's options of the two callers: the XML signer substitutes
// entities and adds the DTD's defaults, the office layer does neither.
constexpr int kSignerOptions = XML_PARSE_NONET | XML_PARSE_NOENT | XML_PARSE_DTDATTR;
// The office options also keep libxml2 from reporting errors and warnings, and they neither
// substitute entities nor add defaults.
constexpr int kOfficeOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// loaded is true only for a well-formed document; refusal holds ReadBounded's message, empty when
// nothing was refused.
struct Parsed {
    bool loaded = false;
    std::string refusal;
};

// maxTreeBytes defaults to the library's limit. The tree cases pass 1 MiB or 2 MiB to put a small
// document on either side of it.
Parsed ReadWith(const std::string& xml, int options,
                uint64_t maxTreeBytes = xml_limits::kMaxTreeBytes) {
    // The unique_ptr frees the context on every exit, including when ReadBounded throws
    // TWorkInterrupted in the budget test.
    std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> parser(xmlNewParserCtxt(),
                                                                        &xmlFreeParserCtxt);
    // As the XML signer: the external subset is never asked for.
    parser->sax->externalSubset = nullptr;
    Parsed parsed;
    xmlDocPtr document =
        xml_limits::ReadBounded(parser.get(), xml, nullptr, options, parsed.refusal, maxTreeBytes);
    // A document counts as loaded only when one was returned and the context also marks the input
    // as well-formed.
    parsed.loaded = document != nullptr && parser->wellFormed;
    xmlFreeDoc(document);
    return parsed;
}

// `levels` nested elements, each declaring `prefixes` namespaces of its
// own, around `leaves` empty elements in the outermost one's namespace.
std::string NamespaceNest(size_t levels, size_t prefixes, size_t leaves) {
    std::string xml;
    for (size_t level = 0; level < levels; ++level) {
        xml += "<e";
        for (size_t i = 0; i < prefixes; ++i) {
            // The prefix names include the level, so no level shadows another and the declarations
            // in scope add up. NamespaceNest(2, 1, 1) gives <e xmlns:n0x0="urn:x:0:0"><e
            // xmlns:n1x0="urn:x:1:0"><n0x0:l/></e></e>.
            xml += " xmlns:n" + std::to_string(level) + "x" + std::to_string(i) +
                   "=\"urn:x:" + std::to_string(level) + ":" + std::to_string(i) + "\"";
        }
        xml += ">";
    }
    return xml + Repeat("<n0x0:l/>", leaves) + Repeat("</e>", levels);
}

std::string AttributeList(const std::string& element, size_t count, const std::string& type,
                          size_t first = 0) {
    // AttributeList("r", 2, "ID") gives <!ATTLIST r i0 ID #IMPLIED i1 ID #IMPLIED>. first shifts
    // the numbering so separate lists can avoid repeating names.
    std::string list = "<!ATTLIST " + element;
    for (size_t i = first; i < first + count; ++i)
        list += " i" + std::to_string(i) + " " + type + " #IMPLIED";
    return list + ">";
}

// An XHTML document with its DTD's attribute lists and entities in the
// internal subset, as the DTD declares them for each element.
std::string XhtmlWithInternalSubset() {
    // 24 elements, each declared with 7 common and 10 event attributes, make 408 declarations. Add
    // 240 character entities, two #FIXED defaults and 2000 paragraphs, and this is a realistic
    // subset that must stay under every limit.
    const char* const elements[] = {
        "html", "head", "title", "body", "div", "p",  "a",  "span", "ul", "ol",     "li",   "table",
        "tr",   "td",   "th",    "img",  "pre", "h1", "h2", "h3",   "em", "strong", "code", "form"};
    const char* const events[] = {"onclick",     "ondblclick",  "onmousedown", "onmouseup",
                                  "onmouseover", "onmousemove", "onmouseout",  "onkeypress",
                                  "onkeydown",   "onkeyup"};
    std::string subset;
    // Declares e160 to e399, 240 entities, each one replaced by a single character reference.
    for (int i = 160; i < 400; ++i)
        subset += "<!ENTITY e" + std::to_string(i) + " \"&#" + std::to_string(i) + ";\">";
    for (const char* element : elements) {
        subset += std::string("<!ATTLIST ") + element +
                  " id ID #IMPLIED class CDATA #IMPLIED style CDATA #IMPLIED"
                  " title CDATA #IMPLIED lang NMTOKEN #IMPLIED xml:lang NMTOKEN #IMPLIED"
                  " dir (ltr|rtl) #IMPLIED";
        for (const char* event : events) subset += std::string(" ") + event + " CDATA #IMPLIED";
        subset += ">";
    }
    // Under the signer's options these #FIXED values are added to every pre and html element as
    // real attributes.
    subset += "<!ATTLIST pre xml:space (preserve) #FIXED 'preserve'>";
    subset += "<!ATTLIST html xmlns CDATA #FIXED 'http://www.w3.org/1999/xhtml'>";
    std::string body;
    for (int i = 0; i < 2000; ++i) {
        body += "<p id=\"p" + std::to_string(i) +
                "\" class=\"c\">Gi&e224; tr&e236;&#7883; <a href=\"#p1\">x</a></p><pre>a</pre>";
    }
    return "<!DOCTYPE html [" + subset + "]><html><head><title>t</title></head><body>" + body +
           "</body></html>";
}

std::string SoapEnvelope() {
    std::string body;
    // 500 invoice lines under a root that declares six prefixes, a common shape for a signed
    // message that must load under both option sets.
    for (int i = 0; i < 500; ++i) {
        body += "<inv:Line inv:no=\"" + std::to_string(i) +
                "\"><inv:Item>Hàng</inv:Item><inv:Amount currency=\"VND\">1000</inv:Amount>"
                "</inv:Line>";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\""
           " xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/"
           "oasis-200401-wss-wssecurity-secext-1.0.xsd\""
           " xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/"
           "oasis-200401-wss-wssecurity-utility-1.0.xsd\""
           " xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\""
           " xmlns:xades=\"http://uri.etsi.org/01903/v1.3.2#\""
           " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
           "<soap:Header><wsse:Security><wsu:Timestamp wsu:Id=\"TS-1\">"
           "<wsu:Created>2026-01-01T00:00:00Z</wsu:Created></wsu:Timestamp>"
           "<ds:Signature><ds:SignedInfo><ds:Reference URI=\"#body\"><ds:DigestValue>AA==</"
           "ds:DigestValue></ds:Reference></ds:SignedInfo><ds:Object><xades:QualifyingProperties>"
           "<xades:SignedProperties/></xades:QualifyingProperties></ds:Object></ds:Signature>"
           "</wsse:Security></soap:Header><soap:Body wsu:Id=\"body\">"
           "<inv:Invoice xmlns:inv=\"urn:example:invoice\">" +
           body + "</inv:Invoice></soap:Body></soap:Envelope>";
}

// A word-processing part as Office writes it: 30 prefixes on its root and
// 20,000 paragraphs of a run each.
std::string OfficePart() {
    std::string root = "<w:document";
    // 29 numbered prefixes plus w make the 30 on the root.
    for (int i = 0; i < 29; ++i) {
        root += " xmlns:w" + std::to_string(i) + "=\"http://schemas.microsoft.com/office/word/" +
                std::to_string(2010 + i) + "/wordml\"";
    }
    root +=
        " xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\""
        " w0:Ignorable=\"w1 w2\">";
    return root + "<w:body>" +
           Repeat(
               "<w:p w1:paraId=\"1A2B3C4D\"><w:r><w:rPr><w:b/></w:rPr><w:t>Xin chào</w:t>"
               "</w:r></w:p>",
               20000) +
           "</w:body></w:document>";
}

std::string EntitiesAndDefaults() {
    // Covers an entity that refers to another, an unparsed entity with its notation, defaulted
    // attributes, and references in both text and an attribute value, repeated 10,000 times.
    return "<!DOCTYPE book [<!ENTITY product \"Quillet\"><!ENTITY co \"Công ty &product;\">"
           "<!ELEMENT book (para*)><!ELEMENT para (#PCDATA)>"
           "<!NOTATION png SYSTEM \"image/png\"><!ENTITY logo SYSTEM \"logo.png\" NDATA png>"
           "<!ATTLIST para role CDATA \"normal\" xml:space (default|preserve) \"default\">"
           "]><book>" +
           Repeat("<para>&product; ký bởi &co;.</para><para role=\"&co;\">x</para>", 10000) +
           "</book>";
}

// These are bit flags, kBoth being kSigner | kOffice, so a case's mask chooses which option sets
// parse it.
enum Callers { kSigner = 1, kOffice = 2, kBoth = 3 };

struct WatchCase {
    const char* name;
    std::string xml;
    const char* refusal;  // empty: the document loads
    // A case without a value here runs under both option sets.
    int callers = kBoth;
    uint64_t maxTreeBytes = xml_limits::kMaxTreeBytes;
};

void PrintTo(const WatchCase& c, std::ostream* out) { *out << c.name; }

class ParseWatchTest : public ::testing::TestWithParam<WatchCase> {};

// Each selected option set parses the document on its own, and SCOPED_TRACE names that set in any
// failure. An empty refusal demands a load with no message; otherwise the message must contain the
// expected text and the document must not load.
TEST_P(ParseWatchTest, refuses_what_costs_more_than_its_size_and_loads_real_shapes) {
    const WatchCase& c = GetParam();
    for (const int callers : {kSigner, kOffice}) {
        if ((c.callers & callers) == 0) continue;
        SCOPED_TRACE(callers == kSigner ? "the XML signer's options" : "the office options");
        const Parsed parsed =
            ReadWith(c.xml, callers == kSigner ? kSignerOptions : kOfficeOptions, c.maxTreeBytes);
        if (std::string(c.refusal).empty()) {
            EXPECT_EQ(parsed.refusal, "");
            EXPECT_TRUE(parsed.loaded);
        } else {
            EXPECT_NE(parsed.refusal.find(c.refusal), std::string::npos) << parsed.refusal;
            EXPECT_FALSE(parsed.loaded);
        }
    }
}

// 10,000 characters, substituted ten times in each of 200 attributes: 20 MB
// from 8 KB.
const std::string kExpandingAttributes =
    "<!DOCTYPE r [<!ENTITY e \"" + std::string(10000, 'y') + "\">]><r>" +
    Repeat("<a b=\"" + Repeat("&e;", 10) + "\"/>", 200) + "</r>";
// The same through an entity of ten references, which the office layer
// keeps as references and replaces when it reads the values.
const std::string kNestedExpandingAttributes =
    "<!DOCTYPE r [<!ENTITY b \"" + std::string(10000, 'y') + "\"><!ENTITY a \"" +
    Repeat("&b;", 10) + "\">]><r>" + Repeat("<a b=\"&a;&a;\"/>", 200) + "</r>";
// 100 elements copied into the tree by each of 100 references.
const std::string kCopiedEntity =
    "<!DOCTYPE r [<!ENTITY e \"" + Repeat("<a/>", 100) + "\">]><r>" + Repeat("&e;", 100) + "</r>";

// 10,000 empty elements go over a 1 MiB tree limit but load under 2 MiB, so their estimate is
// roughly 105 to 210 bytes each. kCopiedEntity makes the same 10,000 elements, but only the
// signer's substitution builds them, so only the signer is refused.
INSTANTIATE_TEST_SUITE_P(
    Documents, ParseWatchTest,
    ::testing::Values(
        // 20 levels of 800 declarations each: 0.4 MB that the canonical
        // form takes minutes over.
        WatchCase{"namespaces_in_scope", NamespaceNest(20, 800, 100), "namespace declarations"},
        WatchCase{"ids_of_one_element", "<!DOCTYPE r [" + AttributeList("r", 8000, "ID") + "]><r/>",
                  "ID attributes"},
        WatchCase{"declarations_of_one_element",
                  "<!DOCTYPE r [" + AttributeList("r", xml_limits::kMaxAttributes + 1, "CDATA") +
                      "]><r/>",
                  "attributes of one element"},
        WatchCase{"declarations_of_all_elements",
                  "<!DOCTYPE r [" +
                      [] {
                          std::string lists;
                          // The loop stops after i * 1000 passes the limit. With the 16384 that
                          // the message names, i runs from 0 to 16, giving 17 lists and 17,000
                          // declarations.
                          for (size_t i = 0; i * 1000 <= xml_limits::kMaxAttributeDeclarations;
                               ++i) {
                              lists += AttributeList("e" + std::to_string(i), 1000, "CDATA");
                          }
                          return lists;
                      }() +
                      "]><r/>",
                  "more than 16384 attributes"},
        WatchCase{"entities_in_attribute_values", kExpandingAttributes, "entities produce"},
        WatchCase{"nested_entities_in_attribute_values", kNestedExpandingAttributes,
                  "entities produce"},
        WatchCase{"tree_over_its_limit", "<r>" + Repeat("<a/>", 10000) + "</r>",
                  "tree would take more than 1 MiB", kBoth, 1u << 20},
        WatchCase{"tree_under_its_limit", "<r>" + Repeat("<a/>", 10000) + "</r>", "", kBoth,
                  2u << 20},
        WatchCase{"entity_copies_count_in_the_tree", kCopiedEntity,
                  "tree would take more than 1 MiB", kSigner, 1u << 20},
        WatchCase{"entity_copies_under_the_limit", kCopiedEntity, ""},
        WatchCase{"xhtml_with_its_internal_subset", XhtmlWithInternalSubset(), ""},
        WatchCase{"soap_envelope", SoapEnvelope(), ""},
        WatchCase{"office_part_of_30_prefixes", OfficePart(), ""},
        WatchCase{"entities_in_text_and_defaulted_attributes", EntitiesAndDefaults(), ""},
        WatchCase{"namespaces_under_their_allowance", NamespaceNest(4, 10, 20000), ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The same 100,000 elements load without a budget, which shows that the interruption comes only
// from the budget of 100,000 units.
TEST(ParseWatchInterruptTest, a_parse_past_its_budget_ends_with_the_budget) {
    const std::string xml = "<r>" + Repeat("<a b=\"1\">text</a>", 100000) + "</r>";
    // Outside any budget it loads.
    ASSERT_TRUE(ReadWith(xml, kSignerOptions).loaded);
    // The parses that follow run under this budget. Its hour-long time limit leaves the work count
    // as the only way it can run out.
    win::TWorkBudget budget(100000, std::chrono::hours(1));
    try {
        ReadWith(xml, kSignerOptions);
        ADD_FAILURE() << "not interrupted";
    } catch (const win::TWorkInterrupted& interrupted) {
        EXPECT_EQ(interrupted.Reason(), win::TInterruptReason::Budget);
    }
    // The work stopped near the budget, not at the end of the document.
    EXPECT_LT(budget.Spent(), 200000u);
}

}  // namespace
