#include "kit/xml/BoundedXmlParse.h"

#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/parser.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <string>

#include "win/system/WorkBudget.h"

// The parse, watched through libxml2's SAX callbacks: each event is a point
// where the work may end, and is counted where libxml2 or the canonical
// form spends more than its bytes on it: declarations of the DTD, each
// element's attributes (defaulted ones included) and namespaces in scope,
// the text that entities produce, and the tree.

namespace xml_limits {
namespace {

enum class Reason {
    None,
    Interrupted,
    TooManyDefaults,
    TooManyDeclarations,
    TooManyElementDeclarations,
    TooManyIdDeclarations,
    TooManyAttributes,
    TooManyPairs,
    TooManyDefaulted,
    TooManyLookups,
    TooMuchText,
    TooLargeTree,
    TooDeep,
};

// Deeper than libxml2 nests elements at all (256, or 2048 with
// XML_PARSE_HUGE).
constexpr size_t kMaxNesting = 4096;
// The elements whose attribute declarations are counted one by one; those
// past the table share one count, which can only refuse early.
constexpr size_t kDeclaredSlots = 4096;
constexpr size_t kDeclaredProbes = 32;
// The entities whose replaced size is kept, and how deep entities nest at
// most (libxml2 stops at 40).
constexpr size_t kExpansionSlots = 1024;
constexpr size_t kExpansionProbes = 16;
constexpr int kMaxEntityDepth = 64;

struct DeclaredElement {
    uint64_t hash = 0;  // of the element's name; 0 for a free slot
    uint32_t declared = 0;
    uint32_t ids = 0;
};

// A count that may grow up to `allowed`.
struct Allowance {
    uint64_t allowed = 0;
    uint64_t used = 0;

    // Adds `amount`; false once the count has passed what is allowed.
    bool Take(uint64_t amount) {
        used += amount;
        return used <= allowed;
    }
    uint64_t Left() const { return used < allowed ? allowed - used : 0; }
};

struct Watch {
    Allowance pairs;
    Allowance defaultedInstances;
    size_t defaulted = 0;
    size_t declarations = 0;
    Allowance lookups;
    Allowance delivered;
    Allowance tree;
    // libxml2 joins adjacent text into one node, and CDATA sections into
    // one node of their own.
    enum class Last { Other, Text, Cdata } last = Last::Other;
    size_t depth = 0;
    // Namespace declarations in scope at each open element.
    std::array<uint64_t, kMaxNesting> inScope{};
    std::array<DeclaredElement, kDeclaredSlots + 1> declared{};
    struct Expansion {
        const xmlEntity* entity = nullptr;
        uint64_t bytes = 0;
    };
    std::array<Expansion, kExpansionSlots> expansions{};
    Reason stop = Reason::None;
    xmlSAXHandler handler{};  // the callbacks the parse had
};

// The parse on this thread that is watched; libxml2 hands the callbacks
// the parser context only.
thread_local Watch* watched = nullptr;

// `stop` tells the caller why; the parse is marked not well-formed as
// well, so that libxml2 does not go on with the event at hand (an entity's
// copy into the tree). Nothing here allocates, so no exception can cross
// libxml2's frames.
void Stop(void* context, Watch& watch, Reason reason) {
    if (watch.stop == Reason::None) watch.stop = reason;
    auto* parser = static_cast<xmlParserCtxtPtr>(context);
    xmlStopParser(parser);
    parser->wellFormed = 0;
}

uint64_t Length(int length) { return length < 0 ? 0 : static_cast<uint64_t>(length); }

uint64_t Length(const xmlChar* text) {
    return text == nullptr ? 0 : static_cast<uint64_t>(xmlStrlen(text));
}

// Charges one event carrying `bytes` to the thread's work budget.
bool Poll(void* context, Watch& watch, uint64_t bytes) {
    if (watch.stop != Reason::None) return false;
    if (win::PollInterrupts(1 + bytes) == win::TInterruptReason::None) return true;
    Stop(context, watch, Reason::Interrupted);
    return false;
}

// Text and values as delivered, entities substituted.
bool Deliver(void* context, Watch& watch, uint64_t bytes) {
    if (watch.delivered.Take(bytes)) return true;
    Stop(context, watch, Reason::TooMuchText);
    return false;
}

bool Grow(void* context, Watch& watch, uint64_t nodes, uint64_t bytes) {
    if (watch.tree.Take(nodes * kTreeBytesPerNode + bytes)) return true;
    Stop(context, watch, Reason::TooLargeTree);
    return false;
}

// Text, CDATA, comments and processing instructions: a node unless the
// text joins the one before, and its bytes.
bool Content(void* context, Watch& watch, Watch::Last kind, uint64_t bytes) {
    const uint64_t nodes = kind != Watch::Last::Other && watch.last == kind ? 0 : 1;
    watch.last = kind;
    return Poll(context, watch, bytes) && Deliver(context, watch, bytes) &&
           Grow(context, watch, nodes, bytes);
}

std::string Describe(Reason reason, uint64_t maxTreeBytes) {
    switch (reason) {
        case Reason::TooManyDefaults:
            return "the DTD gives more than " + std::to_string(kMaxDefaultedAttributes) +
                   " attributes a default value";
        case Reason::TooManyDeclarations:
            return "the DTD declares more than " + std::to_string(kMaxAttributeDeclarations) +
                   " attributes";
        case Reason::TooManyElementDeclarations:
            return "the DTD declares more than " + std::to_string(kMaxAttributes) +
                   " attributes of one element";
        case Reason::TooManyIdDeclarations:
            return "the DTD declares more than " + std::to_string(kMaxIdDeclarations) +
                   " ID attributes of one element";
        case Reason::TooManyAttributes:
            return "an element carries more than " + std::to_string(kMaxAttributes) + " attributes";
        case Reason::TooManyDefaulted:
            return "its DTD adds more attributes to its elements than its size allows";
        case Reason::TooManyLookups:
            return "its elements have more namespace declarations in scope than its size allows";
        case Reason::TooMuchText:
            return "its entities produce more text than its size allows";
        case Reason::TooLargeTree:
            return "its tree would take more than " + std::to_string(maxTreeBytes >> 20) + " MiB";
        case Reason::Interrupted:
            return "its work was interrupted";
        case Reason::TooDeep:
            return "its elements are nested more than " + std::to_string(kMaxNesting) + " deep";
        default:
            return "its elements carry too many attributes for its size";
    }
}

// The count of an element's attribute declarations, by the hash of its
// name (FNV-1a), so that nothing is kept of libxml2's strings.
DeclaredElement& Declared(Watch& watch, const xmlChar* name) {
    uint64_t hash = 14695981039346656037u;
    for (const xmlChar* at = name; at != nullptr && *at != 0; ++at) {
        hash = (hash ^ *at) * 1099511628211u;
    }
    if (hash == 0) hash = 1;
    for (size_t probe = 0; probe < kDeclaredProbes; ++probe) {
        DeclaredElement& slot = watch.declared[(hash + probe) % kDeclaredSlots];
        if (slot.hash == 0) slot.hash = hash;
        if (slot.hash == hash) return slot;
    }
    return watch.declared[kDeclaredSlots];
}

Reason DeclarationReason(Watch& watch, const xmlChar* element, int type,
                         const xmlChar* defaultValue) {
    if (defaultValue != nullptr && ++watch.defaulted > kMaxDefaultedAttributes)
        return Reason::TooManyDefaults;
    if (++watch.declarations > kMaxAttributeDeclarations) return Reason::TooManyDeclarations;
    DeclaredElement& declared = Declared(watch, element);
    if (++declared.declared > kMaxAttributes) return Reason::TooManyElementDeclarations;
    if (type == XML_ATTRIBUTE_ID && ++declared.ids > kMaxIdDeclarations)
        return Reason::TooManyIdDeclarations;
    return Reason::None;
}

void OnAttributeDecl(void* context, const xmlChar* element, const xmlChar* name, int type, int def,
                     const xmlChar* defaultValue, xmlEnumerationPtr tree) {
    Watch* watch = watched;
    if (watch == nullptr || !Poll(context, *watch, Length(defaultValue))) {
        xmlFreeEnumeration(tree);
        return;
    }
    const Reason reason = DeclarationReason(*watch, element, type, defaultValue);
    if (reason != Reason::None) {
        xmlFreeEnumeration(tree);
        Stop(context, *watch, reason);
        return;
    }
    if (!Grow(context, *watch, 1, Length(defaultValue))) {
        xmlFreeEnumeration(tree);
        return;
    }
    if (watch->handler.attributeDecl != nullptr)
        watch->handler.attributeDecl(context, element, name, type, def, defaultValue, tree);
    else
        xmlFreeEnumeration(tree);
}

Reason AttributeReason(Watch& watch, uint64_t count, uint64_t defaulted) {
    if (count > kMaxAttributes) return Reason::TooManyAttributes;
    if (!watch.pairs.Take(count * (count == 0 ? 0 : count - 1) / 2)) return Reason::TooManyPairs;
    if (!watch.defaultedInstances.Take(defaulted)) return Reason::TooManyDefaulted;
    return Reason::None;
}

void OnStartElement(void* context, const xmlChar* localname, const xmlChar* prefix,
                    const xmlChar* uri, int namespaceCount, const xmlChar** namespaces,
                    int attributeCount, int defaultedCount, const xmlChar** attributes) {
    Watch* watch = watched;
    if (watch == nullptr) return;
    const uint64_t declaredHere = Length(namespaceCount);
    const uint64_t attributeTotal = Length(attributeCount);
    uint64_t values = 0;
    uint64_t prefixed = 0;
    for (uint64_t i = 0; attributes != nullptr && i < attributeTotal; ++i) {
        // localname, prefix, URI, value, end of the value
        const xmlChar* const* attribute = attributes + 5 * i;
        values += static_cast<uint64_t>(attribute[4] - attribute[3]);
        prefixed += attribute[1] != nullptr ? 1 : 0;
    }
    watch->last = Watch::Last::Other;
    if (!Poll(context, *watch, values + attributeTotal + declaredHere)) return;
    // Namespace declarations are compared pairwise as well.
    const Reason reason =
        AttributeReason(*watch, attributeTotal + declaredHere, Length(defaultedCount));
    if (reason != Reason::None) {
        Stop(context, *watch, reason);
        return;
    }
    if (watch->depth >= kMaxNesting) {
        Stop(context, *watch, Reason::TooDeep);
        return;
    }
    const uint64_t inScope =
        (watch->depth == 0 ? 0 : watch->inScope[watch->depth - 1]) + declaredHere;
    watch->inScope[watch->depth++] = inScope;
    if (!watch->lookups.Take(inScope * (inScope + 1 + prefixed))) {
        Stop(context, *watch, Reason::TooManyLookups);
        return;
    }
    // The element, each attribute with its text, each declaration.
    if (!Deliver(context, *watch, values) ||
        !Grow(context, *watch, 1 + 2 * attributeTotal + declaredHere, values)) {
        return;
    }
    if (watch->handler.startElementNs != nullptr) {
        watch->handler.startElementNs(context, localname, prefix, uri, namespaceCount, namespaces,
                                      attributeCount, defaultedCount, attributes);
    }
}

void OnEndElement(void* context, const xmlChar* localname, const xmlChar* prefix,
                  const xmlChar* uri) {
    Watch* watch = watched;
    if (watch == nullptr) return;
    watch->last = Watch::Last::Other;
    if (watch->depth > 0) --watch->depth;
    if (!Poll(context, *watch, 0)) return;
    if (watch->handler.endElementNs != nullptr)
        watch->handler.endElementNs(context, localname, prefix, uri);
}

// Text, ignorable blanks and CDATA sections, passed on to `Member`.
template <auto Member, Watch::Last kKind>
void OnText(void* context, const xmlChar* text, int length) {
    Watch* watch = watched;
    if (watch == nullptr || !Content(context, *watch, kKind, Length(length))) return;
    if (const auto callback = watch->handler.*Member; callback != nullptr)
        callback(context, text, length);
}

void OnComment(void* context, const xmlChar* text) {
    Watch* watch = watched;
    if (watch == nullptr || !Content(context, *watch, Watch::Last::Other, Length(text))) return;
    if (watch->handler.comment != nullptr) watch->handler.comment(context, text);
}

void OnProcessingInstruction(void* context, const xmlChar* target, const xmlChar* data) {
    Watch* watch = watched;
    if (watch == nullptr ||
        !Content(context, *watch, Watch::Last::Other, Length(target) + Length(data))) {
        return;
    }
    if (watch->handler.processingInstruction != nullptr)
        watch->handler.processingInstruction(context, target, data);
}

void OnReference(void* context, const xmlChar* name) {
    Watch* watch = watched;
    if (watch == nullptr) return;
    watch->last = Watch::Last::Other;
    if (!Poll(context, *watch, 0) || !Grow(context, *watch, 1, 0)) return;
    if (watch->handler.reference != nullptr) watch->handler.reference(context, name);
}

// The nodes and bytes of the trees from `first` on, as a copy of them
// costs; the walk ends once they pass `enough`.
void Measure(const xmlNode* first, uint64_t enough, uint64_t& nodes, uint64_t& bytes) {
    size_t depth = 0;
    const xmlNode* node = first;
    while (node != nullptr && nodes * kTreeBytesPerNode + bytes <= enough) {
        ++nodes;
        if (node->type == XML_ELEMENT_NODE) {
            for (const xmlAttr* attribute = node->properties; attribute != nullptr;
                 attribute = attribute->next) {
                nodes += 2;
                if (attribute->children != nullptr) bytes += Length(attribute->children->content);
            }
            for (const xmlNs* ns = node->nsDef; ns != nullptr; ns = ns->next) ++nodes;
        } else if (node->type != XML_ENTITY_REF_NODE) {
            bytes += Length(node->content);
        }
        if (node->type == XML_ELEMENT_NODE && node->children != nullptr) {
            node = node->children;
            ++depth;
            continue;
        }
        while (node != nullptr && node->next == nullptr) {
            node = depth == 0 ? nullptr : node->parent;
            depth -= depth == 0 ? 0 : 1;
        }
        if (node != nullptr) node = node->next;
    }
}

// The bytes that a reference to `entity` stands for once the references
// in its text are replaced in turn (as reading an attribute's value or the
// canonical form does when the parse keeps references), at least one; the
// count ends once it passes `enough`. Each entity's count is kept while the
// table has room.
uint64_t Expanded(Watch& watch, xmlDocPtr document, const xmlEntity* entity, uint64_t enough,
                  int depth) {
    if (entity == nullptr || entity->etype == XML_INTERNAL_PREDEFINED_ENTITY) return 1;
    // Deeper than libxml2 nests entities.
    if (depth > kMaxEntityDepth) return enough + 1;
    const size_t home = (reinterpret_cast<uintptr_t>(entity) >> 4) % kExpansionSlots;
    Watch::Expansion* free = nullptr;
    for (size_t probe = 0; probe < kExpansionProbes && free == nullptr; ++probe) {
        Watch::Expansion& slot = watch.expansions[(home + probe) % kExpansionSlots];
        if (slot.entity == entity) return slot.bytes;
        if (slot.entity == nullptr) free = &slot;
    }
    uint64_t bytes = 0;
    const xmlChar* at = entity->content;
    while (at != nullptr && *at != 0 && bytes <= enough) {
        const xmlChar* end = at[0] == '&' && at[1] != '#' ? xmlStrchr(at, ';') : nullptr;
        if (end == nullptr) {
            ++bytes;
            ++at;
            continue;
        }
        // A name this long is not looked up: counted as too much.
        std::array<xmlChar, 256> name{};
        if (static_cast<size_t>(end - at) > name.size()) return enough + 1;
        std::copy(at + 1, end, name.begin());
        bytes += Expanded(watch, document, xmlGetDocEntity(document, name.data()), enough - bytes,
                          depth + 1);
        at = end + 1;
    }
    bytes = bytes == 0 ? 1 : bytes;
    if (free != nullptr) *free = {entity, bytes};
    return bytes;
}

// Each reference to an entity. Once libxml2 has parsed its text, it copies
// the entity's nodes into the tree with no events of their own; when it
// keeps references, what reads the tree later replaces them.
xmlEntityPtr OnGetEntity(void* context, const xmlChar* name) {
    Watch* watch = watched;
    if (watch == nullptr || watch->handler.getEntity == nullptr) return nullptr;
    xmlEntityPtr entity = watch->handler.getEntity(context, name);
    if (!Poll(context, *watch, 0) || entity == nullptr ||
        entity->etype == XML_INTERNAL_PREDEFINED_ENTITY) {
        return entity;
    }
    const auto* parser = static_cast<xmlParserCtxtPtr>(context);
    uint64_t nodes = 0;
    uint64_t bytes = Length(entity->length);
    if (parser->replaceEntities == 0) {
        bytes = Expanded(*watch, parser->myDoc, entity, watch->delivered.Left(), 0);
    } else if (entity->children != nullptr) {
        bytes = 0;
        Measure(entity->children, watch->tree.allowed, nodes, bytes);
    }
    if (!Poll(context, *watch, nodes + bytes)) return entity;
    if (Deliver(context, *watch, bytes)) Grow(context, *watch, nodes, bytes);
    return entity;
}

void OnEntityDecl(void* context, const xmlChar* name, int type, const xmlChar* publicId,
                  const xmlChar* systemId, xmlChar* content) {
    Watch* watch = watched;
    if (watch == nullptr || !Poll(context, *watch, Length(content)) ||
        !Grow(context, *watch, 1, Length(content))) {
        return;
    }
    if (watch->handler.entityDecl != nullptr)
        watch->handler.entityDecl(context, name, type, publicId, systemId, content);
}

// Declarations that libxml2 takes over or frees itself: always passed on,
// then counted.
template <auto Member, typename... Args>
void OnDeclaration(void* context, Args... args) {
    Watch* watch = watched;
    if (watch == nullptr) return;
    if (const auto callback = watch->handler.*Member; callback != nullptr)
        callback(context, args...);
    if (Poll(context, *watch, 0)) Grow(context, *watch, 1, 0);
}

// The callbacks of the parse are the watch's while it lives. A callback
// the caller removed stays removed, except those the watch counts with.
class Watching {
public:
    Watching(xmlParserCtxtPtr parser, Watch& watch)
        : sax_(parser->sax), watch_(watch), previous_(watched) {
        watch.handler = *sax_;
        sax_->startElementNs = &OnStartElement;
        sax_->endElementNs = &OnEndElement;
        sax_->attributeDecl = &OnAttributeDecl;
        // libxml2 tells ignorable blanks apart only when the two differ.
        const bool sameText = sax_->ignorableWhitespace == sax_->characters;
        Hook(sax_->characters, &OnText<&xmlSAXHandler::characters, Watch::Last::Text>);
        if (sameText)
            sax_->ignorableWhitespace = sax_->characters;
        else
            Hook(sax_->ignorableWhitespace,
                 &OnText<&xmlSAXHandler::ignorableWhitespace, Watch::Last::Text>);
        Hook(sax_->cdataBlock, &OnText<&xmlSAXHandler::cdataBlock, Watch::Last::Cdata>);
        Hook(sax_->comment, &OnComment);
        Hook(sax_->processingInstruction, &OnProcessingInstruction);
        Hook(sax_->reference, &OnReference);
        Hook(sax_->getEntity, &OnGetEntity);
        Hook(sax_->entityDecl, &OnEntityDecl);
        Hook(
            sax_->elementDecl,
            &OnDeclaration<&xmlSAXHandler::elementDecl, const xmlChar*, int, xmlElementContentPtr>);
        Hook(sax_->notationDecl, &OnDeclaration<&xmlSAXHandler::notationDecl, const xmlChar*,
                                                const xmlChar*, const xmlChar*>);
        Hook(sax_->unparsedEntityDecl,
             &OnDeclaration<&xmlSAXHandler::unparsedEntityDecl, const xmlChar*, const xmlChar*,
                            const xmlChar*, const xmlChar*>);
        watched = &watch;
    }
    ~Watching() {
        const xmlSAXHandler& handler = watch_.handler;
        sax_->startElementNs = handler.startElementNs;
        sax_->endElementNs = handler.endElementNs;
        sax_->attributeDecl = handler.attributeDecl;
        sax_->characters = handler.characters;
        sax_->ignorableWhitespace = handler.ignorableWhitespace;
        sax_->cdataBlock = handler.cdataBlock;
        sax_->comment = handler.comment;
        sax_->processingInstruction = handler.processingInstruction;
        sax_->reference = handler.reference;
        sax_->getEntity = handler.getEntity;
        sax_->entityDecl = handler.entityDecl;
        sax_->elementDecl = handler.elementDecl;
        sax_->notationDecl = handler.notationDecl;
        sax_->unparsedEntityDecl = handler.unparsedEntityDecl;
        watched = previous_;
    }
    Watching(const Watching&) = delete;
    Watching& operator=(const Watching&) = delete;

private:
    template <typename Callback>
    static void Hook(Callback& callback, Callback watching) {
        if (callback != nullptr) callback = watching;
    }

    xmlSAXHandlerPtr sax_;
    Watch& watch_;
    Watch* previous_;
};

}  // namespace

_xmlDoc* ReadBounded(_xmlParserCtxt* parser, std::string_view xml, const char* url, int options,
                     std::string& refusal, uint64_t maxTreeBytes) {
    refusal = ScanStartTags(xml);
    if (!refusal.empty()) return nullptr;
    if (parser == nullptr || parser->sax == nullptr) {
        refusal = "out of memory";
        return nullptr;
    }
    if (xml.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
        refusal = "too large";
        return nullptr;
    }
    auto watch = std::make_unique<Watch>();
    const uint64_t size = xml.size();
    watch->pairs.allowed = kFreeAttributePairs + kAttributePairsPerByte * size;
    watch->defaultedInstances.allowed = kFreeDefaultedInstances + size / kBytesPerDefaultedInstance;
    watch->lookups.allowed = kFreeNamespaceLookups + kNamespaceLookupsPerByte * size;
    watch->delivered.allowed = kFreeDeliveredBytes + kDeliveredBytesPerByte * size;
    watch->tree.allowed = maxTreeBytes;
    xmlDocPtr document;
    {
        Watching watching(parser, *watch);
        document = xmlCtxtReadMemory(parser, xml.data(), static_cast<int>(xml.size()), url, nullptr,
                                     options);
    }
    if (watch->stop == Reason::None) return document;
    xmlFreeDoc(document);
    if (watch->stop == Reason::Interrupted) win::ThrowIfInterrupted();
    refusal = Describe(watch->stop, maxTreeBytes);
    return nullptr;
}

}  // namespace xml_limits
