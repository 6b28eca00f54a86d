#include <cstdint>
#include <string>
#include <string_view>

#include "kit/xml/BoundedXmlParse.h"
#include "kit/xml/detail/ScanText.h"
#include "win/system/WorkBudget.h"

// The scan of start tags before libxml2 sees a document. It reads the
// characters libxml2 decodes (detail/ScanText.h) and follows libxml2's
// parse wherever it can go on after an error, so that no start tag that
// libxml2 reads is hidden from it: inside a tag a quote opens a value only
// after "=", and a "<" ends a value and the tag. What libxml2 could read in
// more than one way (a malformed prolog or DTD) is refused; libxml2 fails
// such a document anyway.

namespace xml_limits {
namespace {

constexpr size_t kNone = std::string_view::npos;
// Characters scanned between two checks for the stop and the budget.
constexpr size_t kCheckEvery = 64 << 10;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsQuote(char c) { return c == '"' || c == '\''; }
bool IsAscii(char c) { return static_cast<unsigned char>(c) < 0x80; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A character that may start a name: any character outside ASCII counts,
// so that the scan never ends a name before libxml2 does.
bool IsNameStart(char c) { return IsLetter(c) || c == '_' || c == ':' || !IsAscii(c); }
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

constexpr std::string_view kPubidChars =
    " \r\nabcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-'()+,./:=?;!*#@$_%";

// Tokens of a declaration of the internal subset outside its literals.
bool IsDeclarationChar(char c) {
    return IsNameChar(c) || IsBlank(c) || std::string_view("()|,?*+#%;").find(c) != kNone;
}

class StartTagScan {
public:
    StartTagScan(std::string_view text, std::string& refusal) : t_(text), refusal_(refusal) {}

    // Scans `t_` as a document (`prolog`) or as an entity's text.
    void Run(bool prolog) {
        bool rootSeen = !prolog;
        for (size_t at = t_.find('<'); at != kNone && refusal_.empty(); at = t_.find('<', at)) {
            const char next = At(at + 1);
            if (IsNameStart(next)) {
                rootSeen = true;
                at = StartTag(at);
            } else if (StartsWith(at, "<!--")) {
                at = After("-->", at + 4);
            } else if (StartsWith(at, "<![CDATA[")) {
                at = After("]]>", at + 9);
            } else if (StartsWith(at, "<?")) {
                at = ProcessingInstruction(at);
            } else if (!rootSeen && StartsWith(at, "<!DOCTYPE")) {
                at = Doctype(at + 9);
            } else if (StartsWith(at, "</")) {
                // libxml2 goes on from the first "<" when the end tag is
                // not closed.
                size_t end = at + 2;
                while (end < t_.size() && t_[end] != '<' && t_[end] != '>') ++end;
                at = end >= t_.size() ? kNone : t_[end] == '>' ? end + 1 : end;
            } else {
                // libxml2 reads "<" and what follows as text.
                ++at;
            }
            if (at == kNone || at >= t_.size()) break;
            if (at - checked_ >= kCheckEvery) {
                win::CheckForInterrupts(at - checked_);
                checked_ = at;
            }
        }
    }

private:
    char At(size_t at) const { return at < t_.size() ? t_[at] : '\0'; }

    bool StartsWith(size_t at, std::string_view prefix) const {
        return t_.compare(at, prefix.size(), prefix) == 0;
    }

    size_t After(std::string_view terminator, size_t from) const {
        const size_t found = t_.find(terminator, from);
        return found == kNone ? kNone : found + terminator.size();
    }

    size_t SkipBlanks(size_t at) const {
        while (at < t_.size() && IsBlank(t_[at])) ++at;
        return at;
    }

    size_t SkipName(size_t at) const {
        while (at < t_.size() && IsNameChar(t_[at])) ++at;
        return at;
    }

    size_t LineOf(size_t at) const {
        size_t line = 1;
        for (size_t i = 0; i < at && i < t_.size(); ++i) line += t_[i] == '\n' ? 1 : 0;
        return line;
    }

    size_t Refuse(size_t at, const std::string& what) {
        if (refusal_.empty()) refusal_ = "line " + std::to_string(LineOf(at)) + ": " + what;
        return kNone;
    }

    // Without a target libxml2 reads on after "<?" as text; a target that
    // is not ASCII the scan cannot judge.
    size_t ProcessingInstruction(size_t at) {
        const char first = At(at + 2);
        if (first != 0 && !IsAscii(first)) {
            return Refuse(at, "a processing instruction's target is not ASCII");
        }
        if (first == 0 || !IsNameStart(first)) return at + 2;
        return After("?>", at + 2);
    }

    // Counts the attributes of the start tag at `at` as xmlParseStartTag2
    // reads them; returns where libxml2 reads on.
    size_t StartTag(size_t at) {
        size_t attributes = 0;
        size_t i = SkipBlanks(SkipName(at + 1));
        while (i < t_.size() && t_[i] != '>' && !StartsWith(i, "/>")) {
            if (IsNameStart(t_[i])) {
                i = SkipBlanks(SkipName(i));
                if (At(i) == '=') {
                    if (++attributes > kMaxAttributes) {
                        return Refuse(at, "an element carries more than " +
                                              std::to_string(kMaxAttributes) + " attributes");
                    }
                    i = SkipBlanks(i + 1);
                    if (IsQuote(At(i))) {
                        // A value ends at its quote, or at a "<", where
                        // libxml2 ends the tag and reads on.
                        const char quote = t_[i];
                        size_t end = i + 1;
                        while (end < t_.size() && t_[end] != quote && t_[end] != '<') ++end;
                        if (end >= t_.size()) return kNone;
                        if (t_[end] == '<') return end;
                        i = end + 1;
                    }
                }
            }
            if (At(i) == '>' || StartsWith(i, "/>")) break;
            // Without a blank before the next attribute libxml2 ends the
            // tag here and reads on.
            const size_t after = SkipBlanks(i);
            if (after == i) return i;
            i = after;
        }
        if (i >= t_.size()) return kNone;
        return t_[i] == '>' ? i + 1 : i + 2;
    }

    // The document type declaration after its keyword.
    size_t Doctype(size_t at) {
        const size_t name = SkipBlanks(at);
        size_t i = SkipBlanks(SkipName(name));
        if (i == name) return Refuse(at, "its document type is malformed");
        for (const std::string_view keyword : {"SYSTEM", "PUBLIC"}) {
            if (!StartsWith(i, keyword)) continue;
            i = SkipBlanks(i + keyword.size());
            for (int literal = keyword == "PUBLIC" ? 0 : 1; literal < 2; ++literal) {
                if (!IsQuote(At(i))) return Refuse(at, "its document type is malformed");
                const size_t close = t_.find(t_[i], i + 1);
                if (close == kNone) return kNone;
                // libxml2 ends a public identifier at a character it may
                // not hold, and reads on from there.
                if (literal == 0 &&
                    t_.substr(i + 1, close - i - 1).find_first_not_of(kPubidChars) != kNone)
                    return Refuse(at, "its document type is malformed");
                i = SkipBlanks(close + 1);
            }
        }
        if (At(i) == '[') {
            i = InternalSubset(i + 1);
            if (i == kNone) return kNone;
            i = SkipBlanks(i);
        }
        if (At(i) != '>')
            return i >= t_.size() ? kNone : Refuse(at, "its document type is malformed");
        return i + 1;
    }

    // The internal subset from `at`; returns the character after its "]".
    // Anything but declarations, comments, processing instructions and
    // parameter-entity references is refused.
    size_t InternalSubset(size_t at) {
        size_t i = at;
        while (refusal_.empty()) {
            i = SkipBlanks(i);
            if (i >= t_.size()) return kNone;
            if (t_[i] == ']') return i + 1;
            if (StartsWith(i, "<!--")) {
                i = After("-->", i + 4);
            } else if (StartsWith(i, "<?")) {
                i = IsAscii(At(i + 2)) && IsNameStart(At(i + 2))
                        ? After("?>", i + 2)
                        : Refuse(i, "its DTD is malformed");
            } else if (t_[i] == '%' && IsNameStart(At(i + 1))) {
                i = SkipName(i + 1);
                i = At(i) == ';' ? i + 1 : Refuse(i, "its DTD is malformed");
            } else if (StartsWith(i, "<!ENTITY")) {
                i = Declaration(i, 8, true);
            } else if (StartsWith(i, "<!ATTLIST") || StartsWith(i, "<!ELEMENT")) {
                i = Declaration(i, 9, false);
            } else if (StartsWith(i, "<!NOTATION")) {
                i = Declaration(i, 10, false);
            } else {
                i = Refuse(i, "its DTD is malformed");
            }
            if (i == kNone) return kNone;
        }
        return kNone;
    }

    // A markup declaration whose keyword is `length` long; returns the
    // character after its ">". Only an entity's value can become markup:
    // attribute defaults, system and public identifiers never do.
    size_t Declaration(size_t at, size_t length, bool entity) {
        size_t i = SkipBlanks(at + length);
        bool parameter = false;
        if (entity && At(i) == '%') {
            parameter = true;
            i = SkipBlanks(i + 1);
        }
        const size_t valueAt = entity ? SkipBlanks(SkipName(i)) : kNone;
        while (i < t_.size() && t_[i] != '>') {
            if (IsQuote(t_[i])) {
                const size_t close = t_.find(t_[i], i + 1);
                if (close == kNone) return kNone;
                const std::string_view literal = t_.substr(i + 1, close - i - 1);
                if (i == valueAt) {
                    if (!EntityValue(i, literal, parameter)) return kNone;
                } else if (literal.find('<') != kNone) {
                    // A default value or an identifier never holds "<";
                    // libxml2 would end the literal there and read on.
                    return Refuse(i, "its DTD is malformed");
                }
                i = close + 1;
            } else if (IsDeclarationChar(t_[i])) {
                ++i;
            } else {
                return Refuse(i, "its DTD is malformed");
            }
        }
        return i >= t_.size() ? kNone : i + 1;
    }

    // An entity's literal. A general entity's text is its literal with the
    // character references replaced, read as content wherever the entity
    // is named: its start tags are held to the rules of the document's. A
    // parameter entity's text is read as declarations, in which libxml2
    // replaces character references once more and may insert other
    // parameter entities: each "=" and character reference of it counts
    // for one tag, and references that could write new references are
    // refused.
    bool EntityValue(size_t at, std::string_view literal, bool parameter) {
        std::string text;
        size_t possible = 0;
        for (size_t i = 0; i < literal.size(); ++i) {
            if (literal[i] != '&' || i + 1 >= literal.size() || literal[i + 1] != '#') {
                text += literal[i];
                possible += literal[i] == '=' ? 1 : 0;
                continue;
            }
            uint32_t value = 0;
            if (!CharacterReference(literal, i, value)) {
                Refuse(at, "an entity holds a malformed character reference");
                return false;
            }
            ++possible;
            if (parameter && (value == '%' || value == '&')) {
                Refuse(at, "a parameter entity writes a reference with a character reference");
                return false;
            }
            text += static_cast<char>(value < 0x80 ? value : 0x80);
        }
        if (parameter) {
            if (possible > kMaxAttributes) {
                Refuse(at, "a parameter entity could give an element more than " +
                               std::to_string(kMaxAttributes) + " attributes");
                return false;
            }
            return true;
        }
        std::string inner;
        StartTagScan(text, inner).Run(false);
        if (!inner.empty()) {
            Refuse(at, "an entity's text is refused: " + inner.substr(inner.find(": ") + 2));
            return false;
        }
        return true;
    }

    // The reference "&#...;" at `i`, as libxml2 reads it (a lower-case x
    // for hexadecimal digits); moves `i` to its ";".
    static bool CharacterReference(std::string_view literal, size_t& i, uint32_t& value) {
        size_t j = i + 2;
        const bool hex = j < literal.size() && literal[j] == 'x';
        j += hex ? 1 : 0;
        const size_t digits = j;
        for (; j < literal.size() && literal[j] != ';'; ++j) {
            const char c = literal[j];
            int digit = c >= '0' && c <= '9' ? c - '0' : -1;
            if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            if (digit < 0) return false;
            value = value * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
            if (value > 0x10FFFF) return false;
        }
        if (j >= literal.size() || j == digits) return false;
        i = j;
        return value == 0x9 || value == 0xA || value == 0xD || (value >= 0x20 && value <= 0xD7FF) ||
               (value >= 0xE000 && value <= 0xFFFD) || value >= 0x10000;
    }

    std::string_view t_;
    std::string& refusal_;
    size_t checked_ = 0;
};

}  // namespace

std::string ScanStartTags(std::string_view xml) {
    const detail::ScanText text(xml);
    if (!text.Refusal().empty()) return text.Refusal();
    std::string refusal;
    StartTagScan(text.Text(), refusal).Run(true);
    return refusal;
}

}  // namespace xml_limits
