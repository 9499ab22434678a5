"""Shared pieces of the schema checks: the schemas of docs/schemas, JSON read
the way the programs read it, and validators with the patterns' end anchor as
the schemas mean it."""

import decimal
import glob
import json
import os
import re

from jsonschema import Draft202012Validator

try:  # newer releases resolve references through a registry
    from referencing import Registry
    from referencing.jsonschema import DRAFT202012
except ImportError:
    Registry = None
    from jsonschema import RefResolver

SCHEMA_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
JSON_WHITESPACE = " \t\n\r"


def _refuse_constant(name):
    raise ValueError(f"{name} is not JSON")


def _decoder(pairs_hook=None):
    # A number with a fraction or an exponent stays a Decimal, so that a
    # schema's "integer" means a plain integer, as the programs read it.
    return json.JSONDecoder(parse_float=decimal.Decimal, parse_constant=_refuse_constant,
                            object_pairs_hook=pairs_hook)


def parse(text, pairs_hook=None):
    """Exactly one JSON value, white space around it allowed."""
    return _decoder(pairs_hook).decode(text)


def first_value(data, limit):
    """The first JSON value within the first `limit` bytes, whatever follows
    it; ValueError when there is none."""
    text = data[:limit].decode("utf-8", errors="replace")
    start = len(text) - len(text.lstrip(JSON_WHITESPACE))
    value, _ = _decoder().raw_decode(text, start)
    return value


def load_file(path):
    with open(path, encoding="utf-8") as f:
        return parse(f.read())


def _end_anchored(pattern):
    # The schemas' patterns follow ECMA-262, where a final "$" matches only at
    # the very end; in Python it also matches before a final line break.
    if pattern.endswith("$") and not pattern.endswith("\\$"):
        return pattern[:-1] + r"\Z"
    return pattern


def _with_python_patterns(node):
    if isinstance(node, dict):
        out = {}
        for key, value in node.items():
            if key == "pattern" and isinstance(value, str):
                out[key] = _end_anchored(value)
            elif key == "patternProperties" and isinstance(value, dict):
                out[key] = {_end_anchored(k): _with_python_patterns(v) for k, v in value.items()}
            else:
                out[key] = _with_python_patterns(value)
        return out
    if isinstance(node, list):
        return [_with_python_patterns(v) for v in node]
    return node


class Schemas:
    """Every schema of docs/schemas, by file name, checked against the
    draft's meta-schema."""

    def __init__(self, directory=SCHEMA_DIR):
        self.files = {}
        for path in sorted(glob.glob(os.path.join(directory, "*.schema.json"))):
            with open(path, encoding="utf-8") as f:
                self.files[os.path.basename(path)] = json.load(f)
        self._store = {s["$id"]: _with_python_patterns(s) for s in self.files.values()}
        if Registry is not None:
            self._registry = Registry().with_resources(
                (i, DRAFT202012.create_resource(s)) for i, s in self._store.items())

    def check_schema(self, name):
        Draft202012Validator.check_schema(self.files[name])

    def validator(self, name, definition=None):
        """A validator for the schema `name`, narrowed by one of its $defs."""
        schema_id = self.files[name]["$id"]
        schema = {"$ref": schema_id}
        if definition is not None:
            schema = {"allOf": [{"$ref": schema_id}, {"$ref": f"{schema_id}#/$defs/{definition}"}]}
        if Registry is not None:
            return Draft202012Validator(schema, registry=self._registry)
        resolver = RefResolver(base_uri=schema_id, referrer=self._store[schema_id], store=self._store)
        return Draft202012Validator(schema, resolver=resolver)

    def member_order(self, name):
        """The schema's top-level member names in the order of its properties."""
        return list(self.files[name].get("properties", {}))


def describe(error):
    where = "/".join(str(p) for p in error.absolute_path) or "(document)"
    return f"at {where}: {error.message}"


def errors(validator, document):
    return sorted((describe(e) for e in validator.iter_errors(document)))
