#include "kit/xml/detail/InterruptWatch.h"

#include <xmlsec/buffer.h>
#include <xmlsec/transforms.h>

#include "win/system/WorkBudget.h"

// xmlsec offers no hook inside a canonicalisation, but its output reaches
// the digest in pieces of a few kilobytes through the transform chain;
// a transform of our own in that chain sees every piece.

namespace xml_detail {
namespace {

const xmlChar kWatchName[] = "quilletInterruptWatch";

// Moves what came in to the output, unless the work must end.
int PassThrough(xmlSecTransformPtr transform, int last, xmlSecTransformCtxPtr) {
    if (transform->status == xmlSecTransformStatusNone)
        transform->status = xmlSecTransformStatusWorking;
    if (transform->status == xmlSecTransformStatusFinished)
        return xmlSecBufferGetSize(&transform->inBuf) == 0 ? 0 : -1;
    if (transform->status != xmlSecTransformStatusWorking) return -1;
    const xmlSecSize size = xmlSecBufferGetSize(&transform->inBuf);
    if (win::PollInterrupts(size) != win::TInterruptReason::None) return -1;
    if (size > 0) {
        if (xmlSecBufferAppend(&transform->outBuf, xmlSecBufferGetData(&transform->inBuf), size) <
                0 ||
            xmlSecBufferRemoveHead(&transform->inBuf, size) < 0)
            return -1;
    }
    if (last) transform->status = xmlSecTransformStatusFinished;
    return 0;
}

_xmlSecTransformKlass MakeWatchKlass() {
    _xmlSecTransformKlass klass{};
    klass.klassSize = sizeof(xmlSecTransformKlass);
    klass.objSize = sizeof(xmlSecTransform);
    klass.name = kWatchName;
    klass.getDataType = xmlSecTransformDefaultGetDataType;
    klass.pushBin = xmlSecTransformDefaultPushBin;
    klass.popBin = xmlSecTransformDefaultPopBin;
    klass.execute = PassThrough;
    return klass;
}

const _xmlSecTransformKlass kWatchKlass = MakeWatchKlass();

bool TakesCanonicalBytes(xmlSecTransformPtr transform) {
    return (transform->id->usage &
            (xmlSecTransformUsageDigestMethod | xmlSecTransformUsageSignatureMethod)) != 0;
}

}  // namespace

int InsertInterruptWatch(xmlSecTransformCtxPtr context) {
    xmlSecTransformPtr target = context->first;
    while (target != nullptr && !TakesCanonicalBytes(target)) target = target->next;
    if (target == nullptr) return 0;
    if (target->prev != nullptr && target->prev->id == &kWatchKlass) return 0;
    xmlSecTransformPtr watch = xmlSecTransformCreate(&kWatchKlass);
    if (watch == nullptr) return -1;
    // Linked in by hand: the context destroys every transform of its chain.
    watch->prev = target->prev;
    watch->next = target;
    if (target->prev != nullptr)
        target->prev->next = watch;
    else
        context->first = watch;
    target->prev = watch;
    return 0;
}

}  // namespace xml_detail
