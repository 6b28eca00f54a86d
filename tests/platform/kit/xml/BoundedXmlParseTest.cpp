#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

#include "BoundedLoad.h"
#include "kit/xml/BoundedXmlParse.h"

namespace {

using xml_limits::kMaxAttributes;
using xml_limits::ScanStartTags;

std::string Utf16Le(const std::string& ascii) {
    std::string units = "\xFF\xFE";
    for (char c : ascii) {
        units += c;
        units += '\0';
    }
    return units;
}

std::string Repeat(const std::string& text, size_t times) {
    std::string repeated;
    for (size_t i = 0; i < times; ++i) repeated += text;
    return repeated;
}

std::string Subset(const std::string& declarations) {
    return "<!DOCTYPE r [" + declarations + "]>";
}

// `<p class='c' id='iN'/>`, `count` times.
std::string SmallTags(size_t count) {
    std::string tags;
    for (size_t i = 0; i < count; ++i) tags += "<p class='c' id='i" + std::to_string(i) + "'/>";
    return tags;
}

struct ScanCase {
    const char* name;
    std::string xml;
    bool refused;
};

void PrintTo(const ScanCase& c, std::ostream* out) { *out << c.name; }

class StartTagScanTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(StartTagScanTest, refuses_exactly_the_tags_over_the_limit) {
    const std::string refusal = ScanStartTags(GetParam().xml);
    EXPECT_EQ(!refusal.empty(), GetParam().refused) << refusal;
}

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
    std::string LoadFailure(const std::string& xml) { return ::LoadFailure(dir_, xml); }

    TempDir dir_;
};

TEST_F(BoundedLoadTest, hundreds_of_thousands_of_attributes_are_refused_at_once) {
    const auto start = std::chrono::steady_clock::now();
    const std::string failure = LoadFailure("<r" + Attributes(200000) + "/>");
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
    EXPECT_NE(failure.find("more than 4096 attributes"), std::string::npos) << failure;
    // libxml2 alone takes minutes on it; the scan a fraction of a second.
    EXPECT_LT(seconds.count(), 20.0);
}

TEST_F(BoundedLoadTest, dtd_defaults_count_towards_an_elements_attributes) {
    std::string declarations;
    for (size_t i = 0; i < 3000; ++i)
        declarations += "<!ATTLIST e d" + std::to_string(i) + " CDATA \"v\">";
    // 3000 written and 3000 defaulted attributes on one element.
    const std::string failure =
        LoadFailure("<!DOCTYPE r [" + declarations + "]><r><e" + Attributes(3000) + "/></r>");
    EXPECT_NE(failure.find("more than 4096 attributes"), std::string::npos) << failure;
}

TEST_F(BoundedLoadTest, too_many_dtd_defaults_are_refused) {
    std::string declarations;
    for (size_t i = 0; i <= xml_limits::kMaxDefaultedAttributes; ++i)
        declarations += "<!ATTLIST e" + std::to_string(i) + " d CDATA \"v\">";
    const std::string failure = LoadFailure("<!DOCTYPE r [" + declarations + "]><r/>");
    EXPECT_NE(failure.find("default value"), std::string::npos) << failure;
}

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
    for (int i = 0; i < 200000; ++i) elements += "<e/>";
    const std::string failure =
        LoadFailure("<!DOCTYPE r [" + declarations + "]><r>" + elements + "</r>");
    EXPECT_NE(failure.find("adds more attributes"), std::string::npos) << failure;
}

TEST_F(BoundedLoadTest, many_elements_with_many_attributes_pass_their_allowance) {
    // 1,000 attributes an element: 499,500 pairs for about 9 KB.
    std::string elements;
    const std::string element = "<e" + Attributes(1000) + "/>";
    for (int i = 0; i < 200; ++i) elements += element;
    const std::string failure = LoadFailure("<r>" + elements + "</r>");
    EXPECT_NE(failure.find("too many attributes for its size"), std::string::npos) << failure;
}

TEST_F(BoundedLoadTest, real_documents_load) {
    std::string rows;
    for (int i = 0; i < 5000; ++i) rows += "<row" + Attributes(30, "giá trị") + "/>\n";
    EXPECT_EQ(LoadFailure("<table>" + rows + "</table>"), "");
    EXPECT_EQ(LoadFailure("<r" + Attributes(kMaxAttributes) + "/>"), "");
}

}  // namespace
