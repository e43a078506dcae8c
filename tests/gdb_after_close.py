"""Run by gdb on draw (x86-64 or i386), for after_close_test.py: watches
whether draw closes standard output and whether, once it has, anything
that runs later, such as the C++ runtime's flush of its streams at exit,
hands the closed FILE to a stdio function.  Prints "closed" when it
closed it and "misuse: FUNCTION from CALLER" for each such call.

usage: gdb -q -batch -nx -x gdb_after_close.py DRAW
"""

import re

import gdb

# What the C++ streams' stdio buffers call, narrow and wide.
STDIO = ["fflush", "fwrite", "fputc", "putc", "_IO_putc", "fputwc", "putwc",
         "getc", "_IO_getc", "ungetc", "getwc", "ungetwc", "fseeko64",
         "ftello64"]

closed = None      # the address of the FILE once draw has closed it
misuses = []
# The first argument at a function's first instruction, by the program's
# architecture: x86-64 passes it in a register, i386 on the stack.
FIRST = None


def first_argument():
    return int(gdb.parse_and_eval(FIRST))


class Close(gdb.Breakpoint):
    def stop(self):
        global closed
        stdout = int(gdb.parse_and_eval("(unsigned long)stdout"))
        if first_argument() == stdout:
            closed = stdout
        return False


class Use(gdb.Breakpoint):
    def stop(self):
        if closed is not None and first_argument() == closed:
            caller = gdb.selected_frame().older()
            misuses.append(f"{self.location} from "
                           f"{caller.name() if caller else '?'}")
        return False


def report():
    if closed is not None:
        print("closed")
    for misuse in misuses:
        print(f"misuse: {misuse}")


gdb.execute("set pagination off")
gdb.execute("set breakpoint pending off")
# The C library is loaded by the time main runs, if it is loaded at all.
gdb.Breakpoint("main", temporary=True)
gdb.execute("run > /dev/null")
arch = gdb.selected_frame().architecture().name()
FIRST = "$rdi" if arch == "i386:x86-64" else "*(unsigned int *)($esp + 4)"


def entries(name):
    """Where each function called NAME starts: a C library may have one of
    each version (i386's glibc has two fclose), and "*NAME" finds only
    one."""
    listed = gdb.execute(f"info functions -q ^{name}$", to_string=True)
    found = [f"*0x{m}" for m in re.findall(rf"^0x0*([0-9a-f]+) +{name}$", listed, re.M)]
    return found or [f"*{name}"]


for where in entries("fclose"):
    Close(where, internal=True)
for name in STDIO:
    for where in entries(name):
        try:
            Use(where, internal=True)
        except gdb.error:
            pass  # not in this C library, so not called
gdb.execute("continue")
report()
gdb.execute("quit 0")
