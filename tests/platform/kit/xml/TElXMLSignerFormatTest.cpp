/*
 * Tests the signer's format callbacks. Recorder collects each element and text event the signer
 * reports through RecordElement and RecordText, and can also indent tags, wrap base64 text or
 * throw at the digest. The fixture builds one XmlTestPki for the whole suite and signs a fixed
 * document with SignWithKit. The tests check the reported paths, levels and kinds, that
 * reformatted output still verifies with XmlSecVerify, and that an exception thrown inside a
 * callback reaches the caller.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "XmlKitSigning.h"
#include "XmlTestPki.h"
#include "kit/SBException.h"
#include "kit/xml/TElXMLDOMNode.h"

namespace {

// One callback report: the path from Signature down, the nesting level, and the text kind, or -1
// for an element.
struct Event {
    std::u16string path;
    int level;
    int kind;  // -1 for an element
};

struct Recorder {
    std::vector<Event> events;
    size_t wrapAt = 0;  // 0: leave texts alone
    bool indent = false;
    bool failOnDigest = false;
};

// Records the element; with indent set it puts a newline and level spaces before both its start
// and end tags, so level 3 gives "\n   ".
void RecordElement(TElXMLSigner*, void* userData, const TElXMLDOMNode& element, int level,
                   const std::u16string& path, std::u16string& beforeStartTag,
                   std::u16string& beforeEndTag) {
    auto* recorder = static_cast<Recorder*>(userData);
    EXPECT_EQ(element.NodeType(), ntElement);
    recorder->events.push_back({path, level, -1});
    if (recorder->indent) {
        beforeStartTag.assign(1, u'\n');
        beforeStartTag.append(static_cast<size_t>(level), u' ');
        beforeEndTag = beforeStartTag;
    }
}

void RecordText(TElXMLSigner*, void* userData, std::u16string& text, uint8_t kind, int level,
                const std::u16string& path) {
    auto* recorder = static_cast<Recorder*>(userData);
    recorder->events.push_back({path, level, kind});
    // Throws from inside the signing callback so the test can see whether the exception crosses
    // xmlsec back to SignWith.
    if (recorder->failOnDigest && path.ends_with(u"Reference/DigestValue")) {
        throw SBException("handler failure");
    }
    // Only base64 text is wrapped; other kinds, and a wrapAt of 0, leave the text as given.
    if (recorder->wrapAt == 0 || kind != xtkBase64) return;
    std::u16string wrapped;
    // A newline goes before each chunk of wrapAt characters and one more ends the text: 44
    // characters at 16 give lines of 16, 16 and 12.
    for (size_t at = 0; at < text.size(); at += recorder->wrapAt) {
        wrapped += u'\n';
        wrapped += text.substr(at, recorder->wrapAt);
    }
    text = wrapped + u"\n";
}

class XmlSignerFormatTest : public ::testing::Test {
protected:
    // The PKI is created once for the suite and shared by every test.
    static void SetUpTestSuite() { pki_ = std::make_unique<XmlTestPki>(); }
    static void TearDownTestSuite() { pki_.reset(); }

    // Signs a fixed document whose data element carries Id="data", passing both callbacks with
    // recorder as their user data, and returns the signed file's path.
    std::filesystem::path SignWith(Recorder& recorder, bool xades) {
        WriteFile(dir_ / "in.xml", "<doc>\n  <data Id=\"data\">dữ liệu</data>\n</doc>\n");
        XmlKitSigning signing;
        signing.xades = xades;
        signing.onFormatElement = &RecordElement;
        signing.onFormatText = &RecordText;
        signing.userData = &recorder;
        SignWithKit(*pki_, dir_ / "in.xml", dir_ / "out.xml", signing);
        return dir_ / "out.xml";
    }

    // Returns the first event with that path and kind, or nullptr when none matches.
    static const Event* Find(const Recorder& recorder, const std::u16string& path, int kind) {
        for (const Event& event : recorder.events) {
            if (event.path == path && event.kind == kind) return &event;
        }
        return nullptr;
    }

    static std::unique_ptr<XmlTestPki> pki_;
    TempDir dir_;
};

std::unique_ptr<XmlTestPki> XmlSignerFormatTest::pki_;

struct Expected {
    const char16_t* path;
    int level;
    int kind;
};

TEST_F(XmlSignerFormatTest, reports_every_element_and_text_with_level_and_kind) {
    Recorder recorder;
    SignWith(recorder, true);
    ASSERT_FALSE(recorder.events.empty());
    EXPECT_EQ(recorder.events.front().path, u"Signature");
    // Levels count from the document root: Signature sits at 2 under doc, and an element's text is
    // one level deeper than the element, as with DigestValue at 5 and its text at 6.
    const Expected expected[] = {
        {u"Signature", 2, -1},
        {u"Signature/SignedInfo", 3, -1},
        {u"Signature/SignedInfo/Reference/DigestValue", 5, -1},
        {u"Signature/SignedInfo/Reference/DigestValue", 6, xtkBase64},
        {u"Signature/SignatureValue", 4, xtkBase64},
        {u"Signature/KeyInfo/X509Data/X509Certificate", 6, xtkBase64},
        {u"Signature/Object/xades:QualifyingProperties/xades:SignedProperties/"
         u"xades:SignedSignatureProperties/xades:SigningTime",
         8, xtkText},
    };
    for (const Expected& e : expected) {
        const Event* event = Find(recorder, e.path, e.kind);
        ASSERT_NE(event, nullptr) << std::string(
            e.path, e.path + std::char_traits<char16_t>::length(e.path));
        EXPECT_EQ(event->level, e.level);
    }
}

TEST_F(XmlSignerFormatTest, formatting_of_signed_parts_keeps_the_signature_valid) {
    for (bool xades : {false, true}) {
        Recorder recorder;
        recorder.indent = true;
        recorder.wrapAt = 16;  // breaks the 44-character digests too
        const auto file = SignWith(recorder, xades);
        const std::string bytes = ReadFile(file);
        // Level 3 indentation before SignedInfo shows that the element callback's strings reach
        // the written file.
        EXPECT_NE(bytes.find("\n   <SignedInfo>"), std::string::npos) << bytes;
        EXPECT_NE(bytes.find("<DigestValue>\n"), std::string::npos) << bytes;
        // For XAdES the signed properties Id is also passed to the verifier.
        const auto verdict = XmlSecVerify(file, pki_->CaPem(),
                                          xades ? std::vector<std::string>{kXadesSignedPropertiesId}
                                                : std::vector<std::string>{});
        EXPECT_TRUE(verdict.accepted) << verdict.output << bytes;
    }
}

TEST_F(XmlSignerFormatTest, handler_exception_inside_xmlsec_reaches_the_caller) {
    Recorder recorder;
    recorder.failOnDigest = true;
    // The exception thrown at DigestValue text must come out of SignWith as an SBException.
    EXPECT_THROW(SignWith(recorder, false), SBException);
}

}  // namespace
