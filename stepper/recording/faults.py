# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""How a run that did not end is said: the sentence for a signal that
stopped the program, and for a fault that the checked build found. The
driver and the gdb side both say it so.
"""

import json
import re

STDERR_KEPT = 8192  # bytes of the program's standard error that a fault's report keeps


def library_name(signature):
    """The function of a library's SIGNATURE as an assertion names it, without its return type, its
    parameters and its template arguments: "std::vector<_Tp, _Alloc>::reference std::vector<_Tp,
    _Alloc>::operator[](size_type) [with ...]" is std::vector::operator[]."""
    text = signature.split(" [with ")[0]
    while re.search(r"<[^<>]*>", text):
        text = re.sub(r"<[^<>]*>", "", text)
    found = re.search(r"(\S*operator\(\))\(", text) or re.search(r"(\S+?)\(", text)
    return found.group(1) if found else signature


def signal_sentence(signal_name, line, function, stderr_text, depth, stack_exhausted, stack_kib, file_bytes=0,
                    words=None):
    """The sentence for a run that a signal stopped at LINE in FUNCTION, DEPTH calls deep, on a stack
    of STACK_KIB, its files bounded by FILE_BYTES; WORDS, what a failed check of the library found in the
    program's own words ("reads past the end of v, which holds 3 elements"), where the recorder found
    them."""
    where = f"at line {line} in {function}"
    if stack_exhausted and depth >= 32:
        return (f"stopped: the stack is exhausted {where}, {depth} calls deep (the program runs on a stack "
                f"of {stack_kib} KiB); recursion without end")
    if stack_exhausted:
        return (f"stopped: the stack is exhausted {where}, only {depth} calls deep: the program's locals need "
                f"more than the stack of {stack_kib} KiB it runs on here; DEMOS_TRACE_STACK_KIB raises it")
    if signal_name == "SIGSEGV":
        return f"stopped by a segmentation fault {where}: the program read or wrote memory it does not own"
    if signal_name == "SIGFPE":
        return f"stopped by an arithmetic fault {where}: an integer divided by zero, or an overflow of a division"
    if signal_name == "SIGABRT":
        thrown = re.search(r"terminate called after throwing an instance of '(.*?)'\n(?:\s*what\(\):\s*(.*))?",
                           stderr_text)
        if thrown:
            what = f": what() says {json.dumps(thrown.group(2).strip())}" if thrown.group(2) else ""
            return f"stopped by an uncaught exception {where}: {thrown.group(1)} was thrown and never caught{what}"
        library = re.search(r"(/[^:\s]*/c\+\+/[^:\s]*):\d+: (.*?): Assertion '(.*)' failed", stderr_text)
        if library:
            said = f"{words}; the library's check: " if words else ""
            return (f"stopped by a failed check of the library {where}: {said}{library_name(library.group(2))} requires "
                    f"{library.group(3)}, and it did not hold; past that point what the program does is undefined")
        own = re.search(r"main\.cpp:\d+: (.*?): Assertion [`'](.*)' failed", stderr_text)
        if own:
            return f"stopped by a failed assertion of the program {where}: {own.group(2)}, in {own.group(1)}"
        return f"stopped by abort() {where}"
    if signal_name == "SIGXFSZ":
        return (f"stopped {where}: the program wrote a file past {file_bytes >> 20} MiB, the most a file of a "
                "run may hold")
    return f"stopped by the signal {signal_name} {where}"


def checked_sentence(report, line, function, stack_kib):
    """The sentence for a fault that the checked build found at LINE in FUNCTION."""
    text = report["text"]
    where = f"at line {line} in {function}"
    debug = re.search(r"Error: (.*?)\.?\n", text)
    if debug:
        return (f"stopped by a failed check of the library {where}: {debug.group(1).strip()}; what the "
                f"program does there is undefined, and only the checked build caught it")
    summary = re.search(r"ERROR: AddressSanitizer: ([\w-]+)", text)
    kind = summary.group(1) if summary else ""
    if kind == "ABRT":
        return signal_sentence("SIGABRT", line, function, text, 0, False, stack_kib)
    if kind == "SEGV":
        return signal_sentence("SIGSEGV", line, function, text, 0, False, stack_kib)
    if kind == "stack-overflow":
        return f"stopped: the stack is exhausted {where}; recursion without end"
    if kind:
        access = re.search(r"\b(READ|WRITE) of size (\d+)", text)
        what = {"heap-buffer-overflow": "outside an array made with new",
                "stack-buffer-overflow": "outside an array on the stack",
                "global-buffer-overflow": "outside a global array",
                "heap-use-after-free": "in memory already freed"}.get(kind, f"where it may not ({kind})")
        verb = {"READ": "read", "WRITE": "wrote"}[access.group(1)] if access else "touched"
        return (f"stopped {where}: the program {verb} memory {what}; the checked build found it, where the "
                f"recorded build would have gone on as if nothing had happened")
    ub = re.search(r"runtime error: (.*)", text)
    if ub:
        return f"stopped by undefined behaviour {where}: {ub.group(1).strip()}"
    return f"stopped {where}: the checked build found a fault"


def memory_error(report):
    """Whether the checked build's REPORT is of a fault that the recorded build may run through."""
    summary = re.search(r"ERROR: AddressSanitizer: ([\w-]+)", report["text"])
    return bool(re.search(r"Error: |runtime error:", report["text"])) or \
        bool(summary and summary.group(1) not in ("ABRT", "SEGV", "stack-overflow"))
