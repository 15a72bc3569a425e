"""The export document: read under the import's rules, written as omrucm export prints it,
and the differences import prints."""

from __future__ import annotations

import copy
import json

import pytest

from ansible_collections.omru.confmgr.plugins.module_utils import confmgr

A = "11111111-2222-3333-4444-555555555555"
D = "DDDDDDDD-2222-3333-4444-555555555555"

DOCUMENT = {
    "format": "omrucm-export",
    "formatVersion": 1,
    "storeConflictsOnly": False,
    "preferred": A,
    "disabled": ["0F0F0F0F-2222-3333-4444-555555555555"],
    "resources": [
        {"interfaceType": 0, "interfaceNumber": 0, "sessionType": "PANEL",
         "handlers": [{"clsid": A, "userSpecified": 1, "comments": "lab bench"}]},
    ],
}

# What omrucm export prints for DOCUMENT, byte for byte.
EXPORTED = """{
  "format": "omrucm-export",
  "formatVersion": 1,
  "storeConflictsOnly": false,
  "preferred": "11111111-2222-3333-4444-555555555555",
  "disabled": [
    "0F0F0F0F-2222-3333-4444-555555555555"
  ],
  "resources": [
    {
      "interfaceType": 0,
      "interfaceNumber": 0,
      "sessionType": "PANEL",
      "handlers": [
        {
          "clsid": "11111111-2222-3333-4444-555555555555",
          "userSpecified": 1,
          "comments": "lab bench"
        }
      ]
    }
  ]
}
"""


def with_change(path, value):
    document = copy.deepcopy(DOCUMENT)
    *steps, last = path
    target = document
    for step in steps:
        target = target[step]
    if value is KeyError:
        del target[last]
    else:
        target[last] = value
    return document


def test_a_document_reads_back_as_the_export_writes_it():
    model = confmgr.parse_document(json.dumps(DOCUMENT))
    assert confmgr.export_text(model) == EXPORTED
    assert confmgr.export_document(model) == DOCUMENT


def test_guids_and_session_types_are_upper_cased_and_the_disabled_merged():
    document = with_change(("resources", 0, "sessionType"), "panel")
    document["preferred"] = A.lower()
    document["disabled"] = ["aaaaaaaa-2222-3333-4444-555555555555", "AAAAAAAA-2222-3333-4444-555555555555"]
    document["resources"][0]["handlers"][0]["clsid"] = A.lower()
    document["unknown member"] = "ignored"
    model = confmgr.parse_document(document)
    assert model["preferred"] == A and model["disabled"] == ["AAAAAAAA-2222-3333-4444-555555555555"]
    assert model["resources"][0]["sessionType"] == "PANEL" and model["resources"][0]["handlers"][0]["clsid"] == A


def test_text_that_is_not_utf8_goes_as_its_bytes_and_comes_back_as_them():
    document = with_change(("resources", 0, "handlers", 0, "comments"), {"hex": "C3A9FF"})
    model = confmgr.parse_document(document)
    comment = model["resources"][0]["handlers"][0]["comments"]
    assert comment.encode("utf-8", "surrogateescape") == b"\xc3\xa9\xff"
    assert confmgr.export_document(model) == document
    assert confmgr.text_json("caf\u00e9") == "caf\u00e9"
    assert confmgr.shown(comment) == "\u00e9\ufffd"


@pytest.mark.parametrize("document, words", [
    ("[]", "not a JSON object"),
    ("{", "not JSON"),
    ('{"format": "omrucm-export", "format": "omrucm-export"}', "'format' is given twice"),
    (with_change(("format",), "other"), "format is not omrucm-export"),
    (with_change(("formatVersion",), 2), "format version 2"),
    (with_change(("formatVersion",), True), "format version true"),
    (with_change(("storeConflictsOnly",), 0), "storeConflictsOnly is not true or false"),
    (with_change(("preferred",), 7), "preferred is not a GUID string or null"),
    (with_change(("disabled",), [1]), "disabled is not a list of GUID strings"),
    (with_change(("resources",), {}), "resources is not a list"),
    (with_change(("resources", 0, "interfaceType"), 65536), "interfaceType is not 0 to 65535"),
    (with_change(("resources", 0, "interfaceNumber"), -1), "interfaceNumber is not 0 to 65535"),
    (with_change(("resources", 0, "interfaceNumber"), 1.0), "interfaceNumber is not 0 to 65535"),
    (with_change(("resources", 0, "interfaceNumber"), False), "interfaceNumber is not 0 to 65535"),
    (with_change(("resources", 0, "sessionType"), "X" * 260), "longer than 259 bytes"),
    (with_change(("resources", 0, "sessionType"), "PA\nNEL"), "U+000A"),
    (with_change(("resources", 0, "sessionType"), {"hex": "4"}), "bad hex text"),
    (with_change(("resources", 0, "sessionType"), {"text": "PANEL"}), "sessionType is no text"),
    (with_change(("resources", 0, "handlers"), None), "handlers is not a list"),
    (with_change(("resources", 0, "handlers", 0, "clsid"), None), "a clsid is not a GUID string"),
    (with_change(("resources", 0, "handlers", 0, "userSpecified"), KeyError), "no member userSpecified"),
    (with_change(("resources", 0, "handlers", 0, "comments"), "x" * 4096), "longer than 4095 bytes"),
    (with_change(("resources", 0, "handlers", 0, "comments"), {"hex": "4100"}), "zero byte"),
    ('{"format": "omrucm-export", "formatVersion": ' + "[" * 100000 + "]" * 100000 + "}", "nests too deep"),
])
def test_what_the_import_refuses(document, words):
    with pytest.raises(confmgr.Refusal) as refused:
        confmgr.parse_document(document)
    assert words in refused.value.message


def model(**changes):
    base = confmgr.parse_document(DOCUMENT)
    base.update(changes)
    return base


def resource(kind, number, session, *handlers):
    return {"interfaceType": kind, "interfaceNumber": number, "sessionType": session,
            "handlers": [{"clsid": clsid, "userSpecified": mark, "comments": ""} for clsid, mark in handlers]}


PANEL = model()["resources"][0]


@pytest.mark.parametrize("after, lines", [
    (model(), []),
    (model(storeConflictsOnly=True), ["store conflicts only: yes"]),
    (model(preferred=None), ["preferred: none"]),
    (model(disabled=[D]), ["enable 0F0F0F0F-2222-3333-4444-555555555555", f"disable {D}"]),
    (model(resources=[]), ["remove resource 0 0 PANEL"]),
    (model(resources=[resource(0, 0, "PANEL", (A, 0), (D, 2))]), [f"change resource 0 0 PANEL: {A}, {D} (chosen)"]),
    (model(resources=[PANEL, resource(1, 0, "PA\x01NEL")]), ["add resource 1 0 PA\\x01NEL: no handlers"]),
    (model(resources=[PANEL, resource(1, 0, b"PA\xffNEL".decode("utf-8", "surrogateescape"))]),
     ["add resource 1 0 PA\\xFFNEL: no handlers"]),
    (model(resources=[resource(1, 0, "PANEL", (D, 0)), PANEL]),
     [f"add resource 1 0 PANEL: {D}"]),
])
def test_differences_as_the_import_prints_them(after, lines):
    assert confmgr.differences(model(), after) == lines


def test_resources_in_another_order_are_a_difference():
    one, two = resource(1, 0, "PANEL", (A, 0)), resource(2, 0, "PANEL", (A, 0))
    assert confmgr.differences(model(resources=[one, two]), model(resources=[two, one])) == [
        "put the resources in the document's order"]


def test_unregistering_takes_the_handlers_the_emptied_resources_and_the_preferred_mark():
    before = model(resources=[resource(0, 0, "PANEL", (A, 1)), resource(1, 0, "PANEL", (D, 1), (A.lower(), 0))])
    after = confmgr.without_implementation(before, A.lower())
    assert after["preferred"] is None and after["resources"] == [resource(1, 0, "PANEL", (D, 1))]
    assert before["preferred"] == A  # the model it came from is left as it was


@pytest.mark.parametrize("text, status", [
    (A.lower(), None),
    ("{" + A + "}", "CM_ERROR_INVALID_GUID"),
    (A + "0", "CM_ERROR_INVALID_GUID"),
    ("1111111-12222-3333-4444-555555555555", "CM_ERROR_INVALID_GUID"),
    ("", "CM_ERROR_INVALID_GUID"),
])
def test_guid_strings(text, status):
    if status is None:
        assert confmgr.checked_guid(text) == A
        return
    with pytest.raises(confmgr.Refusal) as refused:
        confmgr.checked_guid(text)
    assert refused.value.status == status
    assert ("without the braces" in refused.value.message) == text.startswith("{")


def test_only_a_to_z_are_upper_cased():
    assert confmgr.upper("panel-\u00e9\u00df") == "PANEL-\u00e9\u00df"
