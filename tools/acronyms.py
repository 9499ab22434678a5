#!/usr/bin/env python3
"""Spells the acronyms inside C++ identifiers in capitals (HttpTransport ->
HTTPTransport), as the system's own names do (ControlURL, MarshalJSON,
TPMInfo). `acronyms.py` rewrites the tracked C++ sources and the build files'
test filters, `--table` prints the renames without writing, `--check` prints
them and exits 1 when there are any.
Text in double or single quotes is left alone; names of the operating systems'
interfaces are kept as those systems spell them."""
import re, subprocess, sys, os

ACRONYMS = ["Http", "Json", "Tpm", "Tbs", "Url", "Uri", "Sid", "Dll", "Id", "Hmac",
            "Sha", "Tcp", "Udp", "Utf", "Ecc", "Ecdsa", "Ecdh", "Srk", "Kdf", "Acl",
            "Ascii", "Api", "Html", "Eof", "Uid", "Gid", "Uuid", "Guid", "Rsa", "Aes",
            "Dns", "Ip", "Tls", "Pcr", "Nv", "Xor", "Cfb", "Rpc", "Ui"]
# Digits or a TPM structure prefix glued to the acronym (Tpm2b, Tpmt, Tpms).
SUFFIXED = {"Tpm2b": "TPM2B", "Tpmt": "TPMT", "Tpms": "TPMS", "Tpmu": "TPMU", "Tpmi": "TPMI"}
# Names that other systems define and this code has to spell as they do.
FOREIGN = {
    "ConvertSidToStringSidW", "ConvertStringSidToSidW", "LookupAccountSidW", "LookupAccountNameW",
    "CreateWellKnownSid", "EqualSid", "IsValidSid", "GetLengthSid", "CopySid", "FreeSid",
    "IsWellKnownSid", "AllocateAndInitializeSid", "GetSidSubAuthority", "GetSidSubAuthorityCount",
    "WinBuiltinAdministratorsSid", "WinLocalSystemSid", "WinBuiltinUsersSid", "WinWorldSid",
    "WinCreatorOwnerSid", "WinAuthenticatedUserSid", "WinLocalServiceSid", "WinNetworkServiceSid",
    "SidTypeUser", "SidTypeGroup", "SidTypeAlias", "SidTypeWellKnownGroup",
    "SidTypeDomain", "SidTypeUnknown", "SidTypeDeletedAccount", "SidTypeInvalid", "SidTypeComputer",
    "Sid", "pSid", "PSid", "UserSid", "OwnerSid", "GroupSid",
    "GetCurrentProcessId", "GetCurrentThreadId", "GetProcessId", "GetThreadId", "dwProcessId",
    "dwThreadId", "ProcessId", "ParentProcessId", "FileId", "VolumeSerialNumber",
    "SetEntriesInAclW", "SetSecurityDescriptorDacl", "GetSecurityDescriptorDacl", "GetAclInformation",
    "AclSizeInformation", "AclRevisionInformation", "GetExplicitEntriesFromAclW", "AddAccessAllowedAce",
    "InitializeAcl", "IsValidAcl", "NewAcl", "OldAcl", "pDacl", "pSacl",
    "SetDefaultDllDirectories", "DllMain", "LoadLibraryExW", "GetModuleHandleW",
    "NetApiBufferFree", "szExeFile", "CancelIoEx", "includeTpm12", "includeTpm20", "requestRaw",
    "WSAGetLastError", "GetUserNameExW", "GetTokenInformation", "SidStart", "NetApiBufferFreeFn",
}
ACR = "|".join(sorted(ACRONYMS, key=len, reverse=True))
SEG = re.compile(r"(?:(?<=[a-z0-9_])|^)(Tpm2b|Tpm[tsui]|" + ACR + r")(s?)(?=[A-Z0-9_]|$)")
IDENT = re.compile(r"\b[A-Za-z_][A-Za-z0-9_]*\b")
# Literals to leave whole: strings (raw ones too), characters, and #include lines.
SKIP = re.compile(r'R"([^(\s]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])+\'|^\s*#\s*include[^\n]*',
                  re.S | re.M)

def respell(name):
    if name in FOREIGN or name.isupper() or name.islower():
        return name
    def one(m):
        word, plural = m.group(1), m.group(2)
        return SUFFIXED.get(word, word.upper()) + plural
    new = SEG.sub(one, name)
    return name if new == name else new

DIGITS = re.compile(r"[0-9]+")

def respell_mangled(text, renames):
    """Each name in a mangled symbol follows its length. Which digits are the
    length is not told by the digits alone (`__cxx1112basic_string`), so every
    tail of a run of digits is tried; a respelling only raises letters, so it
    keeps every length."""
    chars = list(text)
    for m in DIGITS.finditer(text):
        for start in range(m.start(), m.end()):
            n = int(text[start:m.end()])
            name = text[m.end():m.end() + n]
            if len(name) == n and re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", name):
                new = respell(name)
                if new != name:
                    renames.setdefault(name, new)
                    chars[m.end():m.end() + n] = new
    return "".join(chars)

def rewrite(text, renames):
    out, pos = [], 0
    for m in SKIP.finditer(text):
        out.append(rewrite_code(text[pos:m.start()], renames))
        out.append(m.group(0))
        pos = m.end()
    out.append(rewrite_code(text[pos:], renames))
    return "".join(out)

def rewrite_code(code, renames):
    def one(m):
        new = respell(m.group(0))
        if new != m.group(0):
            renames.setdefault(m.group(0), new)
        return new
    return IDENT.sub(one, code)

def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else "--write"
    if mode not in ("--write", "--table", "--check"):
        print("usage: acronyms.py [--table | --check]", file=sys.stderr)
        return 2
    root = subprocess.check_output(["git", "rev-parse", "--show-toplevel"], text=True,
                                   cwd=os.path.dirname(os.path.abspath(__file__))).strip()
    renames, changed = {}, []

    # Each file of the patterns through `respelled`; the sources go first,
    # since the build files follow the renames found in them.
    def each(patterns, respelled):
        listed = subprocess.check_output(["git", "ls-files", "--cached", "--others", "--exclude-standard", *patterns],
                                         cwd=root, text=True).split()
        for f in sorted(set(listed)):
            path = os.path.join(root, f)
            if not os.path.isfile(path):
                continue
            with open(path, encoding="utf-8") as fh:
                old = fh.read()
            new = respelled(old)
            if new != old:
                changed.append(f)
                if mode == "--write":
                    with open(path, "w", encoding="utf-8") as fh:
                        fh.write(new)

    each(["*.cpp", "*.h", "*.c", "*.cc"], lambda text: rewrite(text, renames))
    # The build files name tests by their C++ names (GoogleTest filters).
    if renames:
        word = re.compile(r"\b(" + "|".join(map(re.escape, renames)) + r")\b")
        each(["*CMakeLists.txt", "*.cmake"], lambda text: word.sub(lambda m: renames[m.group(1)], text))
    # The linker's symbol order lists mangled names.
    each(["*startup_order.txt"], lambda text: respell_mangled(text, renames))
    if mode != "--write":
        for old, new in sorted(renames.items()):
            print(f"{old} -> {new}")
    if mode == "--check" and changed:
        print("mixed-case acronyms in: " + " ".join(changed))
        return 1
    return 0

sys.exit(main())
