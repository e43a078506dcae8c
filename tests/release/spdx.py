"""What SPDX 2.3 allows in a JSON document, field by field, as the SPDX
2.3 standard and its JSON schema define it, for the fields draw's bills of
materials use; problems(doc) lists what a document has that they do not
allow, a field it lacks, or a value outside them."""

import re

SPDXID = re.compile(r"SPDXRef-[A-Za-z0-9.\-]+")
CREATED = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ")
ACTOR = re.compile(r"(Person|Organization|Tool): .+")
SUPPLIER = re.compile(r"NOASSERTION|(Person|Organization): .+")
HEX = re.compile(r"[0-9a-f]+")
LOCATION = re.compile(r"NONE|NOASSERTION|(https?|git\+[a-z]+)://\S+")
LICENSE = re.compile(r"NONE|NOASSERTION|[A-Za-z0-9.\-+]+")
PURL = re.compile(r"pkg:[a-z][a-z0-9.+\-]*/\S+")
CPE23 = re.compile(r"cpe:2\.3:[aho](:[^:\s]+){10}")

PURPOSES = {"APPLICATION", "FRAMEWORK", "LIBRARY", "CONTAINER",
            "OPERATING_SYSTEM", "DEVICE", "FIRMWARE", "SOURCE", "ARCHIVE",
            "FILE", "INSTALL", "OTHER"}
ALGORITHMS = {"SHA1", "SHA224", "SHA256", "SHA384", "SHA512", "SHA3-256",
              "SHA3-384", "SHA3-512", "BLAKE2b-256", "BLAKE2b-384",
              "BLAKE2b-512", "BLAKE3", "MD2", "MD4", "MD5", "MD6", "ADLER32"}
FILE_TYPES = {"SOURCE", "BINARY", "ARCHIVE", "APPLICATION", "AUDIO", "IMAGE",
              "TEXT", "VIDEO", "DOCUMENTATION", "SPDX", "OTHER"}
# Each category of external reference and the types listed for it.
REFERENCES = {"PACKAGE-MANAGER": {"maven-central", "npm", "nuget", "bower", "purl"},
              "SECURITY": {"cpe22Type", "cpe23Type", "advisory", "fix", "url", "swid"},
              "PERSISTENT-ID": {"swh", "gitoid"}, "OTHER": None}
RELATIONSHIPS = {
    "DESCRIBES", "DESCRIBED_BY", "CONTAINS", "CONTAINED_BY", "DEPENDS_ON",
    "DEPENDENCY_OF", "DEPENDENCY_MANIFEST_OF", "BUILD_DEPENDENCY_OF",
    "DEV_DEPENDENCY_OF", "OPTIONAL_DEPENDENCY_OF", "PROVIDED_DEPENDENCY_OF",
    "TEST_DEPENDENCY_OF", "RUNTIME_DEPENDENCY_OF", "EXAMPLE_OF", "GENERATES",
    "GENERATED_FROM", "ANCESTOR_OF", "DESCENDANT_OF", "VARIANT_OF",
    "DISTRIBUTION_ARTIFACT", "PATCH_FOR", "PATCH_APPLIED", "COPY_OF",
    "FILE_ADDED", "FILE_DELETED", "FILE_MODIFIED", "EXPANDED_FROM_ARCHIVE",
    "DYNAMIC_LINK", "STATIC_LINK", "DATA_FILE_OF", "TEST_CASE_OF",
    "BUILD_TOOL_OF", "DEV_TOOL_OF", "TEST_OF", "TEST_TOOL_OF",
    "DOCUMENTATION_OF", "OPTIONAL_COMPONENT_OF", "METAFILE_OF", "PACKAGE_OF",
    "AMENDS", "PREREQUISITE_FOR", "HAS_PREREQUISITE", "REQUIREMENT_DESCRIPTION_FOR",
    "SPECIFICATION_FOR", "OTHER"}


def one_of(values):
    return lambda v: isinstance(v, str) and v in values


def matches(pattern):
    return lambda v: isinstance(v, str) and pattern.fullmatch(v) is not None


def text(v):
    return isinstance(v, str) and v != ""


def is_bool(v):
    return isinstance(v, bool)


def checksum(v):
    return (isinstance(v, dict) and set(v) == {"algorithm", "checksumValue"}
            and v["algorithm"] in ALGORITHMS and matches(HEX)(v["checksumValue"]))


def external_ref(v):
    if not isinstance(v, dict) or set(v) - {"referenceCategory", "referenceType",
                                            "referenceLocator", "comment"}:
        return False
    types = REFERENCES.get(v.get("referenceCategory"), set())
    kind, locator = v.get("referenceType"), v.get("referenceLocator")
    if types is not None and kind not in types:
        return False
    if kind == "purl":
        return matches(PURL)(locator)
    if kind == "cpe23Type":
        return matches(CPE23)(locator)
    return text(locator)


def list_of(check):
    return lambda v: isinstance(v, list) and v != [] and all(check(x) for x in v)


# Each object's fields: name -> (check, required).
DOCUMENT = {
    "spdxVersion": (one_of({"SPDX-2.3"}), True),
    "dataLicense": (one_of({"CC0-1.0"}), True),
    "SPDXID": (one_of({"SPDXRef-DOCUMENT"}), True),
    "name": (text, True),
    "documentNamespace": (lambda v: matches(LOCATION)(v) and "#" not in v, True),
    "creationInfo": (None, True),
    "documentDescribes": (list_of(matches(SPDXID)), False),
    "packages": (None, False), "files": (None, False),
    "relationships": (None, False), "comment": (text, False),
}
CREATION = {"created": (matches(CREATED), True),
            "creators": (list_of(matches(ACTOR)), True),
            "comment": (text, False), "licenseListVersion": (text, False)}
PACKAGE = {
    "SPDXID": (matches(SPDXID), True), "name": (text, True),
    "downloadLocation": (matches(LOCATION), True),
    "versionInfo": (text, False), "packageFileName": (text, False),
    "supplier": (matches(SUPPLIER), False), "originator": (matches(SUPPLIER), False),
    "filesAnalyzed": (is_bool, False), "hasFiles": (list_of(matches(SPDXID)), False),
    "packageVerificationCode": (
        lambda v: isinstance(v, dict) and set(v) <= {
            "packageVerificationCodeValue", "packageVerificationCodeExcludedFiles"}
        and matches(re.compile(r"[0-9a-f]{40}"))(v.get("packageVerificationCodeValue")),
        False),
    "checksums": (list_of(checksum), False), "homepage": (matches(LOCATION), False),
    "sourceInfo": (text, False), "licenseConcluded": (matches(LICENSE), False),
    "licenseDeclared": (matches(LICENSE), False), "copyrightText": (text, False),
    "summary": (text, False), "description": (text, False), "comment": (text, False),
    "externalRefs": (list_of(external_ref), False),
    "primaryPackagePurpose": (one_of(PURPOSES), False),
}
FILE = {"SPDXID": (matches(SPDXID), True), "fileName": (text, True),
        "checksums": (list_of(checksum), True),
        "fileTypes": (list_of(one_of(FILE_TYPES)), False),
        "licenseConcluded": (matches(LICENSE), False),
        "copyrightText": (text, False), "comment": (text, False)}
RELATIONSHIP = {"spdxElementId": (matches(SPDXID), True),
                "relationshipType": (one_of(RELATIONSHIPS), True),
                "relatedSpdxElement": (matches(SPDXID), True),
                "comment": (text, False)}


def fields(where, obj, allowed):
    if not isinstance(obj, dict):
        return [f"{where} is not an object"]
    found = [f"{where}.{k} is not an SPDX 2.3 field" for k in obj if k not in allowed]
    for name, (check, required) in allowed.items():
        if name not in obj:
            if required:
                found.append(f"{where} has no {name}")
        elif check is not None and not check(obj[name]):
            found.append(f"{where}.{name} is not allowed: {obj[name]!r}")
    return found


def problems(doc):
    found = fields("document", doc, DOCUMENT)
    found += fields("creationInfo", doc.get("creationInfo"), CREATION)
    ids = {"SPDXRef-DOCUMENT"}
    for kind, allowed in (("packages", PACKAGE), ("files", FILE)):
        for k, obj in enumerate(doc.get(kind, [])):
            found += fields(f"{kind}[{k}]", obj, allowed)
            if isinstance(obj, dict):
                if obj.get("SPDXID") in ids:
                    found.append(f"{kind}[{k}]'s SPDXID is not unique")
                ids.add(obj.get("SPDXID"))
    for k, obj in enumerate(doc.get("relationships", [])):
        found += fields(f"relationships[{k}]", obj, RELATIONSHIP)
        if isinstance(obj, dict):
            found += [f"relationships[{k}] names {obj.get(e)}, which is not here"
                      for e in ("spdxElementId", "relatedSpdxElement")
                      if obj.get(e) not in ids]
    return found
