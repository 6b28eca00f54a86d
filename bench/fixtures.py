"""What the benchmarks sign and sign with, made fresh for each run: a test
PKI (root, issuing CA, signer) laid out as the agent's store, an NSS database
for pdfsig, and the documents of the rows."""
import os
import pathlib
import shutil
import subprocess
import urllib.parse
import zipfile
import zlib

# The text of the /Sign row, as a page would send it.
SIGN_TEXT = ("Tôi đồng ý ký hợp đồng số 2024/HĐ-017 với Công ty TNHH Đức Thành, "
             "tổng giá trị 125.000.000 đồng (một trăm hai mươi lăm triệu đồng).")

LEAF_EXTENSIONS = "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\n"
CA_EXTENSIONS = "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"


def run(*command, **options):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                   **options)


class Pki:
    """Root and issuing CA and an RSA-2048 signer; the store holds the signer
    with its key in MY, the issuing CA in CA and the root in ROOT.

    Two more stores hold the same signer beside four other certificates of
    the user, as a user keeps them: `pkcs12_store` as PKCS #12 files (two of
    the others with their keys, two without, as certificates are exported
    alone), `pem_store` as PEM certificates with the same keys beside them.
    `pkcs12_store` also holds a colleague's certificate and key in a PKCS #12
    file protected by a password that the user does not give."""

    def __init__(self, folder):
        self.folder = pathlib.Path(folder)
        self.folder.mkdir(parents=True)
        self.root = self.folder / "root.pem"
        self.ca = self.folder / "ca.pem"
        self.signer = self.folder / "signer.pem"
        self.signer_key = self.folder / "signer.key"
        self.store = self.folder / "store"
        self.pem_store = self.folder / "pem-store"
        self.pkcs12_store = self.folder / "pkcs12-store"
        self.nss = self.folder / "nss"
        self._make()
        self._make_user_stores()

    def _make(self):
        d = self.folder
        (d / "ca.ext").write_text(CA_EXTENSIONS)
        (d / "leaf.ext").write_text(LEAF_EXTENSIONS)
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30",
            "-subj", "/C=VN/O=Quillet Bench/CN=Quillet Bench Root",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign",
            "-keyout", d / "root.key", "-out", self.root)
        self._issue("ca", "/C=VN/O=Quillet Bench/CN=Quillet Bench Issuing CA", self.root,
                    d / "root.key", "ca.ext", 2)
        self._issue("signer", "/C=VN/O=Công ty Đức Thành/CN=Người Ký Đo", self.ca, d / "ca.key",
                    "leaf.ext", 3)
        for name, files in {"MY": [self.signer, self.signer_key], "CA": [self.ca],
                             "ROOT": [self.root]}.items():
            (self.store / name).mkdir(parents=True)
            for file in files:
                (self.store / name / file.name).write_bytes(file.read_bytes())
        self.nss.mkdir()
        run("certutil", "-N", "-d", f"sql:{self.nss}", "--empty-password")
        run("certutil", "-A", "-d", f"sql:{self.nss}", "-n", "root", "-t", "CT,C,C",
            "-i", self.root)

    def _make_user_stores(self):
        d = self.folder
        others = []
        for n in range(1, 5):
            name = f"other{n}"
            self._issue(name, f"/C=VN/O=Công ty Đức Thành/CN=Người Dùng {n}", self.ca,
                        d / "ca.key", "leaf.ext", 10 + n)
            others.append((name, n <= 2))  # the first two with their keys
        for store in (self.pem_store, self.pkcs12_store):
            for name in ("CA", "ROOT"):
                shutil.copytree(self.store / name, store / name)
            (store / "MY").mkdir()
        for name, keyed in [("signer", True)] + others:
            (self.pem_store / "MY" / f"{name}.pem").write_bytes((d / f"{name}.pem").read_bytes())
            if keyed:
                (self.pem_store / "MY" / f"{name}.key").write_bytes(
                    (d / f"{name}.key").read_bytes())
            key = ["-inkey", d / f"{name}.key"] if keyed else ["-nokeys"]
            run("openssl", "pkcs12", "-export", "-in", d / f"{name}.pem", *key,
                "-passout", "pass:", "-out", self.pkcs12_store / "MY" / f"{name}.p12")
        self._issue("colleague", "/C=VN/O=Công ty Đức Thành/CN=Người Đồng Nghiệp", self.ca,
                    d / "ca.key", "leaf.ext", 20)
        run("openssl", "pkcs12", "-export", "-in", d / "colleague.pem", "-inkey",
            d / "colleague.key", "-passout", "pass:not given", "-out",
            self.pkcs12_store / "MY" / "colleague.p12")

    def _issue(self, name, subject, issuer, issuer_key, extensions, serial):
        d = self.folder
        run("openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-utf8", "-subj", subject,
            "-keyout", d / f"{name}.key", "-out", d / f"{name}.csr")
        run("openssl", "x509", "-req", "-in", d / f"{name}.csr", "-CA", issuer,
            "-CAkey", issuer_key, "-set_serial", str(serial), "-days", "30",
            "-extfile", d / extensions, "-out", d / f"{name}.pem")

    def thumbprint(self):
        """The signer's SHA-1 thumbprint as the certificate dialog lists it."""
        out = subprocess.run(["openssl", "x509", "-noout", "-fingerprint", "-sha1", "-in",
                              self.signer], check=True, capture_output=True, text=True).stdout
        return out.split("=", 1)[1].strip().replace(":", "").upper()


def sign_body(session):
    return f"sessionID={session}&inData={urllib.parse.quote_plus(SIGN_TEXT)}".encode()


def file_sign_body(session, document, output):
    """A /fileSign of `document` into `output`, the whole document signed."""
    return (f"sessionID={session}&inputFile={document}&outputFile={output}"
            "&xmlSignType=&tagXMLData=*").encode()


def write_sign_content(path):
    """The bytes /Sign signs: the text in UTF-16LE."""
    pathlib.Path(path).write_bytes(SIGN_TEXT.encode("utf-16-le"))


INVOICE_ITEM = ('\t\t<HHDVu STT="{n}"><Ten>Hàng hóa số {n} – dịch vụ vận chuyển</Ten>'
                '<DVTinh>Chiếc</DVTinh><SLuong>{n}</SLuong><DGia>125000</DGia></HHDVu>\n')

XMLSEC_TEMPLATE = (
    '<Signature xmlns="http://www.w3.org/2000/09/xmldsig#"><SignedInfo>'
    '<CanonicalizationMethod Algorithm="http://www.w3.org/2001/10/xml-exc-c14n#"/>'
    '<SignatureMethod Algorithm="http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"/>'
    '<Reference URI=""><Transforms>'
    '<Transform Algorithm="http://www.w3.org/2000/09/xmldsig#enveloped-signature"/>'
    '<Transform Algorithm="http://www.w3.org/2001/10/xml-exc-c14n#"/></Transforms>'
    '<DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/><DigestValue/>'
    '</Reference></SignedInfo><SignatureValue/><KeyInfo><X509Data><X509Certificate/>'
    '</X509Data></KeyInfo></Signature>')


def write_invoice(path, size, template_path):
    """An invoice-like XML document of about `size` bytes with Vietnamese
    text, and the same document carrying an xmlsec1 template of what the
    agent writes for the whole document (enveloped, Exclusive C14N, SHA-256,
    RSA-SHA256, the certificate in X509Data) as the last child of its root."""
    items, written, n = [], 0, 0
    while written < size:
        item = INVOICE_ITEM.format(n=n)
        items.append(item)
        written += len(item.encode())
        n += 1
    head = '<?xml version="1.0" encoding="UTF-8"?>\n<HDon>\n\t<DLHDon Id="DLHDon">\n'
    body = head + "".join(items) + "\t</DLHDon>\n"
    pathlib.Path(path).write_text(body + "</HDon>\n", encoding="utf-8")
    pathlib.Path(template_path).write_text(body + XMLSEC_TEMPLATE + "</HDon>\n", encoding="utf-8")


def write_pdf(path, megabytes):
    """A PDF of about `megabytes` MiB: pages of 256x256 images of random
    pixels, which no filter shrinks."""
    side = 256
    pixels = side * side * 3
    pages = max(1, round(megabytes * 1024 * 1024 / pixels))
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", None]
    kids = []
    for _ in range(pages):
        image = len(objects) + 1
        objects.append(b"<< /Type /XObject /Subtype /Image /Width %d /Height %d "
                       b"/ColorSpace /DeviceRGB /BitsPerComponent 8 /Length %d >>\nstream\n"
                       % (side, side, pixels) + os.urandom(pixels) + b"\nendstream")
        content = b"q 256 0 0 256 50 300 cm /Im0 Do Q"
        objects.append(b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content))
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents %d 0 R "
                       b"/Resources << /XObject << /Im0 %d 0 R >> >> >>" % (image + 1, image))
        kids.append(b"%d 0 R" % (image + 2))
    objects[1] = b"<< /Type /Pages /Kids [" + b" ".join(kids) + b"] /Count %d >>" % pages
    with open(path, "wb") as out:
        out.write(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
        offsets = []
        for number, body in enumerate(objects, 1):
            offsets.append(out.tell())
            out.write(b"%d 0 obj\n" % number + body + b"\nendobj\n")
        xref = out.tell()
        out.write(b"xref\n0 %d\n0000000000 65535 f\r\n" % (len(objects) + 1))
        for offset in offsets:
            out.write(b"%010d 00000 n\r\n" % offset)
        out.write(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n"
                  % (len(objects) + 1, xref))


W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PACKAGE_RELS = "http://schemas.openxmlformats.org/package/2006/relationships"
OFFICE_DOCUMENT = R + "/officeDocument"
IMAGE = R + "/image"
# The package relationships of a Word document: its main part.
PACKAGE_RELS_XML = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
    f'<Relationships xmlns="{PACKAGE_RELS}"><Relationship Id="rId1" '
    f'Type="{OFFICE_DOCUMENT}" Target="word/document.xml"/></Relationships>')
CONTENT_TYPES = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
    '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.'
    'relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>'
    '<Default Extension="png" ContentType="image/png"/>'
    '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-'
    'officedocument.wordprocessingml.document.main+xml"/></Types>')
DRAWING = (
    '<w:p><w:r><w:t xml:space="preserve">Ảnh {n}: hiện trạng công trình </w:t></w:r><w:r>'
    '<w:drawing><wp:inline><wp:extent cx="2438400" cy="1524000"/><wp:docPr id="{n}" '
    'name="Ảnh {n}"/><a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/'
    'drawingml/2006/picture"><pic:pic><pic:nvPicPr><pic:cNvPr id="{n}" name="image{n}.png"/>'
    '<pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed="rIdImage{n}"/>'
    '</pic:blipFill><pic:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="2438400" cy="1524000"/>'
    '</a:xfrm><a:prstGeom prst="rect"/></pic:spPr></pic:pic></a:graphicData></a:graphic>'
    '</wp:inline></w:drawing></w:r></w:p>')


def png(width, height):
    """A PNG of random RGB pixels."""
    def chunk(kind, data):
        return (len(data).to_bytes(4, "big") + kind + data
                + zlib.crc32(kind + data).to_bytes(4, "big"))
    rows = b"".join(b"\0" + os.urandom(width * 3) for _ in range(height))
    header = width.to_bytes(4, "big") + height.to_bytes(4, "big") + bytes([8, 2, 0, 0, 0])
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 1))
            + chunk(b"IEND", b""))


def write_docx(path, megabytes):
    """A Word document of about `megabytes` MiB: a paragraph and a picture
    of random pixels per 400 KiB, every part deflated as Word writes them."""
    width, height = 400, 341
    count = max(1, round(megabytes * 1024 * 1024 / (width * height * 3)))
    paragraphs = "".join(DRAWING.format(n=n) for n in range(1, count + 1))
    document = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        f'<w:document xmlns:w="{W}" xmlns:r="{R}" xmlns:wp="http://schemas.openxmlformats.org/'
        'drawingml/2006/wordprocessingDrawing" xmlns:a="http://schemas.openxmlformats.org/'
        'drawingml/2006/main" xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/'
        f'picture"><w:body><w:p><w:r><w:t>Biên bản nghiệm thu</w:t></w:r></w:p>{paragraphs}'
        '</w:body></w:document>')
    relationships = "".join(
        f'<Relationship Id="rIdImage{n}" Type="{IMAGE}" Target="media/image{n}.png"/>'
        for n in range(1, count + 1))
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as package:
        package.writestr("[Content_Types].xml", CONTENT_TYPES)
        package.writestr("_rels/.rels", PACKAGE_RELS_XML)
        package.writestr("word/document.xml", document)
        package.writestr("word/_rels/document.xml.rels",
                         f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                         f'<Relationships xmlns="{PACKAGE_RELS}">{relationships}</Relationships>')
        for n in range(1, count + 1):
            package.writestr(f"word/media/image{n}.png", png(width, height))
