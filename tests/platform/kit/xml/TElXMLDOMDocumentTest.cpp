/*
 * Tests loading, searching and saving of TElXMLDOMDocument through real files in a temporary
 * directory. Each test writes XML to disk, loads it with LoadFromFile, walks the DOM through
 * TElXMLDOMNode and, where output matters, saves with SaveToFile and compares the bytes. Load
 * failures must raise an SBException naming the path and part of the cause, with no document
 * element left behind. Entity handling must refuse external entities and nested expansion, and
 * replace internal entities with their text.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "kit/SBException.h"
#include "kit/xml/TElXMLDOMDocument.h"
#include "support/TempDir.h"

namespace {

class XmlDocumentTest : public ::testing::Test {
protected:
    // Writes xml to doc.xml and loads it into document_, so a second call in one test overwrites
    // the file and loads again; returns the path for matching in messages.
    std::string Load(const std::string& xml) {
        WriteFile(dir_ / "doc.xml", xml);
        document_.LoadFromFile((dir_ / "doc.xml").string());
        return (dir_ / "doc.xml").string();
    }
    // Saves document_ to saved.xml and returns that file's bytes, so tests compare the exact
    // output, declaration and final newline included.
    std::string Saved() {
        document_.SaveToFile((dir_ / "saved.xml").string());
        return ReadFile(dir_ / "saved.xml");
    }

    TempDir dir_;
    TElXMLDOMDocument document_;
};

struct BadInput {
    const char* name;
    const char* content;  // null: no file at all
    const char* messagePart;
};

void PrintTo(const BadInput& c, std::ostream* out) { *out << c.name; }

class XmlDocumentLoadErrorTest : public XmlDocumentTest,
                                 public ::testing::WithParamInterface<BadInput> {};

TEST_P(XmlDocumentLoadErrorTest, raises_sb_exception_naming_the_file) {
    const auto path = dir_ / "bad.xml";
    // With null content no file is written, so LoadFromFile meets a path that does not exist.
    if (GetParam().content != nullptr) WriteFile(path, GetParam().content);
    try {
        document_.LoadFromFile(path.string());
        FAIL() << "no exception";
    } catch (const SBException& error) {
        EXPECT_NE(std::string(error.what()).find(path.string()), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find(GetParam().messagePart), std::string::npos)
            << error.what();
    }
    // A failed load leaves DocumentElement null rather than a partial tree.
    EXPECT_TRUE(document_.DocumentElement().IsNull());
}

// unclosed_element puts its fault on the second line, so the message must carry the line number
// rather than only a generic text.
INSTANTIATE_TEST_SUITE_P(Inputs, XmlDocumentLoadErrorTest,
                         ::testing::Values(BadInput{"missing_file", nullptr, "Cannot load"},
                                           BadInput{"empty_file", "", "Cannot load"},
                                           BadInput{"unclosed_element", "<a>\n<b></a>", "line 2"},
                                           BadInput{"text_only", "just text", "Cannot load"},
                                           BadInput{"two_roots", "<a/><b/>", "Cannot load"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(XmlDocumentTest, external_entities_are_refused) {
    WriteFile(dir_ / "secret.txt", "SECRET");
    for (const std::string& reference :
         {"SYSTEM \"" + (dir_ / "secret.txt").string() + "\"", std::string("SYSTEM \"secret.txt\""),
          "SYSTEM \"file://" + (dir_ / "secret.txt").string() + "\""}) {
        WriteFile(dir_ / "doc.xml", "<!DOCTYPE r [<!ENTITY x " + reference + ">]><r>&x;</r>");
        EXPECT_THROW(document_.LoadFromFile((dir_ / "doc.xml").string()), SBException) << reference;
    }
}

TEST_F(XmlDocumentTest, internal_entities_are_replaced_by_their_text) {
    Load("<!DOCTYPE r [<!ENTITY place \"Việt Nam\">]><r>Xin chào &place;</r>");
    EXPECT_NE(Saved().find("<r>Xin chào Việt Nam</r>"), std::string::npos);
}

TEST_F(XmlDocumentTest, entity_expansion_bomb_is_refused) {
    std::string entities = "<!ENTITY a0 \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\">";
    // Levels 1 to 11 each refer ten times to the level below, so a11 stands for 10^11 copies of
    // a0's text, which the load must refuse rather than build.
    for (int level = 1; level < 12; ++level) {
        std::string value;
        for (int i = 0; i < 10; ++i) value += "&a" + std::to_string(level - 1) + ";";
        entities += "<!ENTITY a" + std::to_string(level) + " \"" + value + "\">";
    }
    WriteFile(dir_ / "bomb.xml", "<!DOCTYPE r [" + entities + "]><r>&a11;</r>");
    EXPECT_THROW(document_.LoadFromFile((dir_ / "bomb.xml").string()), SBException);
}

TEST_F(XmlDocumentTest, finds_the_first_element_in_document_order_below_the_root) {
    Load(
        "<a:root xmlns:a=\"urn:a\"><x><item n=\"1\"/></x><item n=\"2\"/><a:item "
        "n=\"3\"/></a:root>");
    const TElXMLDOMNode root = document_.DocumentElement();
    EXPECT_EQ(root.NodeName(), "a:root");
    EXPECT_TRUE(root.FindElementByName("a:root").IsNull());  // only below the root
    // The search runs depth first in document order: item n=1 inside x comes before its sibling
    // item n=2.
    const TElXMLDOMNode first = root.FindElementByName("item");
    ASSERT_FALSE(first.IsNull());
    EXPECT_EQ(first.ParentNode().NodeName(), "x");
    EXPECT_EQ(root.FindElementByName("a:item").NodeName(), "a:item");
    // Lookup compares whole names exactly, so an empty name and a name with a trailing space match
    // nothing.
    EXPECT_TRUE(root.FindElementByName("").IsNull());
    EXPECT_TRUE(root.FindElementByName("item ").IsNull());
    EXPECT_TRUE(root.FindElementByName("missing").IsNull());
}

TEST_F(XmlDocumentTest, node_types_follow_the_dom) {
    Load("<r>text<!--c--><e/><?pi x?></r>");
    TElXMLDOMNode node = document_.DocumentElement().FirstChild();
    const int expected[] = {ntText, ntComment, ntElement, ntProcessingInstruction};
    for (int type : expected) {
        ASSERT_FALSE(node.IsNull());
        EXPECT_EQ(node.NodeType(), type);
        node = node.NextSibling();
    }
    EXPECT_TRUE(node.IsNull());
    // Asking a null node for its type or children throws rather than giving a default.
    EXPECT_THROW(node.NodeType(), SBException);
    EXPECT_THROW(node.FirstChild(), SBException);
}

TEST_F(XmlDocumentTest, saving_keeps_text_and_declared_encoding) {
    Load(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r a=\"Đà Nẵng\">\n  Tiếng Việt &amp; "
        "<![CDATA[ <giữ> ]]>\n</r>\n");
    // The round trip is byte for byte: the &amp; reference, the CDATA section and all whitespace
    // come back unchanged.
    EXPECT_EQ(Saved(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r a=\"Đà Nẵng\">\n  Tiếng Việt &amp; "
              "<![CDATA[ <giữ> ]]>\n</r>\n");

    // Without a declared encoding the text stays UTF-8, not character references.
    Load("<r>Huế</r>");
    // Saving adds a UTF-8 declaration and a final newline to a document that had neither.
    EXPECT_EQ(Saved(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>Huế</r>\n");

    // The byte 0xE9 is read as Latin-1 and written back as the same single byte under the declared
    // encoding.
    Load("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<r>caf\xE9</r>");
    EXPECT_EQ(Saved(), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<r>caf\xE9</r>\n");
}

// A default holding "&" or "<" goes back as character references, the
// same at every save and after a reload.
TEST_F(XmlDocumentTest, attribute_defaults_save_the_same_each_time) {
    Load("<!DOCTYPE r [<!ATTLIST r k CDATA \"a&amp;b&#60;c\">]><r/>");
    const std::string first = Saved();
    EXPECT_NE(first.find("<!ATTLIST r k CDATA \"a&#38;b&#60;c\">"), std::string::npos) << first;
    // Saving twice and saving after a reload of the saved text give identical bytes, so the
    // default is not escaped again on each pass.
    EXPECT_EQ(Saved(), first);
    Load(first);
    EXPECT_EQ(Saved(), first);
}

TEST_F(XmlDocumentTest, save_to_an_unwritable_path_raises) {
    Load("<r/>");
    // The parent directories do not exist, so the save cannot create the file and must throw.
    EXPECT_THROW(document_.SaveToFile((dir_ / "no" / "such" / "dir.xml").string()), SBException);
}

}  // namespace
