// The runtime's default namespace table, which libgsoap++ needs by this
// name; every call replaces it with a table that holds the registry's
// namespace. It lives with the generated code, so that a program has both
// whenever it has the runtime.
#include "clients/registry/detail/RegistryNamespaces.h"

using namespace registry_detail;

SOAP_NMAC struct Namespace namespaces[] = {kSoapEnvelopeRow, kSoapEncodingRow, kSchemaInstanceRow,
                                           kSchemaRow, kEndRow};
