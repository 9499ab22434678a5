"""Checks each schema of docs/schemas against the draft's meta-schema and
against its table of cases in tests/<schema>.cases.json: every "valid"
document passes and every "invalid" one fails. A table's "defs" member holds
tables for the schema's definitions, which are checked together with the
schema itself."""

import os
import sys

from schema_check import SCHEMA_DIR, Schemas, errors, load_file

CASES_DIR = os.path.join(SCHEMA_DIR, "tests")
SUFFIX = ".schema.json"


def check_table(schemas, name, definition, table, failures):
    label = name if definition is None else f"{name}#/$defs/{definition}"
    validator = schemas.validator(name, definition)
    if not table.get("valid") or not table.get("invalid"):
        failures.append(f"{label}: the table needs valid and invalid cases")
    for i, doc in enumerate(table.get("valid", [])):
        for e in errors(validator, doc):
            failures.append(f"{label}: valid case {i} is refused {e}")
    for i, case in enumerate(table.get("invalid", [])):
        if set(case) != {"why", "doc"}:
            failures.append(f"{label}: invalid case {i} needs exactly \"why\" and \"doc\"")
            continue
        if validator.is_valid(case["doc"]):
            failures.append(f"{label}: invalid case {i} ({case['why']}) is accepted")
    return len(table.get("valid", [])) + len(table.get("invalid", []))


def main():
    schemas = Schemas()
    failures = []
    count = 0
    tables = {f[: -len(".cases.json")] for f in os.listdir(CASES_DIR) if f.endswith(".cases.json")}
    names = {n[: -len(SUFFIX)] for n in schemas.files}
    for extra in sorted(tables - names):
        failures.append(f"{extra}.cases.json has no schema")
    for name in sorted(schemas.files):
        stem = name[: -len(SUFFIX)]
        try:
            schemas.check_schema(name)
        except Exception as e:  # the meta-schema's error, whatever its kind
            failures.append(f"{name}: not a valid schema: {e}")
            continue
        schema = schemas.files[name]
        for member in ("$id", "title", "description"):
            if member not in schema:
                failures.append(f"{name}: no {member}")
        if stem not in tables:
            failures.append(f"{name}: no table of cases {stem}.cases.json")
            continue
        table = load_file(os.path.join(CASES_DIR, stem + ".cases.json"))
        count += check_table(schemas, name, None, table, failures)
        for definition, sub in table.get("defs", {}).items():
            if definition not in schema.get("$defs", {}):
                failures.append(f"{name}: the table names a definition {definition} that the schema lacks")
                continue
            count += check_table(schemas, name, definition, sub, failures)
    for f in failures:
        print(f)
    print(f"{len(schemas.files)} schemas, {count} cases, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
