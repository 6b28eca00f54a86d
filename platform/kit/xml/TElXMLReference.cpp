/*
 * Keeps references in the order they are added and hands them back by bounds-checked index. The
 * list owns them, and the pointer Add returns stays valid while the list lives.
 */
#include "kit/xml/TElXMLReference.h"

#include "kit/SBException.h"

TElXMLReference* TElXMLReferenceList::Add(std::unique_ptr<TElXMLReference> reference) {
    if (!reference) throw SBInvalidParameterException("No reference to add");
    references_.push_back(std::move(reference));
    return references_.back().get();
}

const TElXMLReference& TElXMLReferenceList::References(int index) const {
    if (index < 0 || index >= Count()) {
        throw SBException("Reference index " + std::to_string(index) + " out of range");
    }
    return *references_[index];
}
