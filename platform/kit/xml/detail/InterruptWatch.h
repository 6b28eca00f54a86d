#pragma once

struct _xmlSecTransformCtx;

namespace xml_detail {

// Puts a pass-through transform in front of the digest or signature
// transform of a chain that xmlsec has prepared, so that the canonical
// bytes flowing into it are counted against the request's work and the
// chain fails as soon as the work must end (the caller then throws). For
// xmlsec's pre-execution callback. Returns 0, or -1 when it cannot.
int InsertInterruptWatch(_xmlSecTransformCtx* context);

}  // namespace xml_detail
