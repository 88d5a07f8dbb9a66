// Win32 only (x64). The stack probe the compiler calls before it allocates a frame larger than a
// page, here with unwind data. It is what touches the guard page first, so a program whose
// stack overflows in a large frame faults inside it. The compiler run-time's own probe has no
// unwind data: an unwinder then takes it for a leaf function, reads the register it pushed as
// the return address, and the crash report's call stack of the overflowed thread ends at its
// first line. The linker meets this library before the run-time's, which comes last, and so
// takes this one.
extern "C" __attribute__((naked)) void vorna_stack_probe() __asm__("___chkstk_ms");

// Same contract as the run-time's: RAX holds the size to allocate; every page from the
// caller's stack pointer down to that size is touched in order, so the guard page moves
// down a page at a time; every register but the flags is kept.
extern "C" __attribute__((naked)) void vorna_stack_probe() {
    __asm__(".seh_proc ___chkstk_ms\n"
            "    pushq %rcx\n"
            "    .seh_pushreg %rcx\n"
            "    pushq %rax\n"
            "    .seh_pushreg %rax\n"
            "    .seh_endprologue\n"
            "    cmpq $0x1000, %rax\n"
            "    leaq 24(%rsp), %rcx\n"
            "    jb 2f\n"
            "1:  subq $0x1000, %rcx\n"
            "    orq $0, (%rcx)\n"
            "    subq $0x1000, %rax\n"
            "    cmpq $0x1000, %rax\n"
            "    ja 1b\n"
            "2:  subq %rax, %rcx\n"
            "    orq $0, (%rcx)\n"
            "    popq %rax\n"
            "    popq %rcx\n"
            "    ret\n"
            ".seh_endproc\n");
}
