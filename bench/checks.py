"""Independent checks of every signed output: openssl for PKCS #7, xmlsec1
for XML, pdfsig for PDF, and the package digest check with xmlsec1 for
Office documents. Each raises BenchError with the validator's words."""
import base64
import pathlib
import subprocess
import zipfile

from peers import BenchError

OBJECT_ID = "http://www.w3.org/2000/09/xmldsig#:Object"
SIGNED_PROPERTIES_ID = "http://uri.etsi.org/01903/v1.3.2#:SignedProperties"


def _run(command, what):
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        raise BenchError(f"{what}: {result.stdout[-1500:]}{result.stderr[-1500:]}")
    return result.stdout


def pkcs7(signature_base64, content, pki, scratch):
    """A detached signature over the bytes of `content`, up to the root. The
    signature carries the signer alone, and openssl cms builds chains from
    the trusted file and the message only: the issuing CA goes beside the
    root."""
    scratch = pathlib.Path(scratch)
    der = scratch / "signature.der"
    der.write_bytes(base64.b64decode(signature_base64, validate=True))
    anchors = scratch / "root-and-ca.pem"
    anchors.write_bytes(pki.root.read_bytes() + pki.ca.read_bytes())
    _run(["openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", der,
          "-content", content, "-CAfile", anchors, "-out", "/dev/null"],
         "openssl cms -verify rejects the signature")


def xml(path, pki):
    _run(["xmlsec1", "--verify", "--enabled-reference-uris", "empty,same-doc",
          "--trusted-pem", pki.root, "--untrusted-pem", pki.ca, path],
         f"xmlsec1 --verify rejects {path}")


def pdf(path, pki):
    """One signature, valid, of a trusted signer, over the whole file."""
    out = _run(["pdfsig", "-nssdir", f"sql:{pki.nss}", path], f"pdfsig fails on {path}")
    wanted = ("Signature is Valid.", "Certificate is Trusted.", "Total document signed")
    if out.count("Signature #") != 1 or not all(text in out for text in wanted):
        raise BenchError(f"pdfsig on {path}:\n{out}")


def docx(path, pki, source):
    """Every part digest of each package signature matches and covers every
    part (package_check.py), and xmlsec1 accepts each signature part."""
    checker = source / "tests/platform/kit/office/package_check.py"
    report = _run(["/usr/bin/python3", checker, "opc", path], f"package_check fails on {path}")
    lines = report.splitlines()
    if not lines or not all(line.startswith("_xmlsignatures/") and line.endswith(
            " bad= unsigned=") for line in lines):
        raise BenchError(f"package digests of {path}:\n{report}")
    with zipfile.ZipFile(path) as package:
        for line in lines:
            part = line.split()[0]
            extracted = pathlib.Path(f"{path}.signature.xml")
            extracted.write_bytes(package.read(part))
            _run(["xmlsec1", "--verify", "--ignore-manifests", "--enabled-reference-uris",
                  "same-doc", "--trusted-pem", pki.root, "--untrusted-pem", pki.ca,
                  "--id-attr:Id", OBJECT_ID, "--id-attr:Id", SIGNED_PROPERTIES_ID, extracted],
                 f"xmlsec1 --verify rejects {part} of {path}")
            extracted.unlink()
